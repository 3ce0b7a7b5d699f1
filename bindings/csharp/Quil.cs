// quil for C# and VB.NET: the P/Invoke declarations of quil.dll (libquil.so with Mono).
//
// Every function uses the standard calling convention (__stdcall) on 32-bit Windows; on 64-bit
// Windows and on Linux there is one convention and the attribute changes nothing. Names are
// undecorated. `bool` results are one byte (MarshalAs I1). Buffers are byte arrays the caller
// sizes: a result text may hold the byte 0, so take buffer[0..length) instead of stopping at the
// first zero. Input texts are ANSI (the system code page); Chinese messages of KQ_GetErrMsg are
// GBK, those of quil_error_message UTF-8.
//
// The platform target of the application (x86 or x64) chooses which quil.dll it needs.
using System;
using System.Runtime.InteropServices;

namespace Quil
{
    [StructLayout(LayoutKind.Sequential)]
    public struct QuilSheet
    {
        public uint size; // set to Marshal.SizeOf(typeof(QuilSheet))
        public byte form;
        public byte status;
        public int fields;
        public int rows;
        public int columns;
        public double singleMean;
        public double multiMean;
        public int markLevel;
        public int singleTolerance;
        public int multiTolerance;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct QuilOption
    {
        public int row;
        public int column;
        public int intensity;
        public byte label;
        public byte marked;
        public byte member;
        public byte reserved;
        public double bound;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct QuilField
    {
        public uint size;
        public int number;
        public int entry;
        public byte kind;
        public byte character;
        public byte verdict;
        public byte faint;
        public int members;
        public double margin;
        public int optionCount;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.MaxOptions)]
        public QuilOption[] options;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct QuilLoadReport
    {
        public uint size;
        public int code;
        public int lineNumber;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)]
        public byte[] line;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct QuilFinding
    {
        public uint size;
        public int severity;
        public int code;
        public int lineNumber;
        public int column;
        public byte form;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)]
        public byte[] message;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)]
        public byte[] line;
    }

    public static class Native
    {
        public const string Dll = "quil.dll";
        public const CallingConvention Std = CallingConvention.StdCall;
        public const int MaxOptions = 119;
        public const int ResultBuffer = 8192 + 3;
        public const int MessageBuffer = 40;
        public const int SerialBuffer = 17;
        public const int ReplyBuffer = 2048;

        // ---- the 31 exports of quil.h ----
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_Installed(int ignored);
        [DllImport(Dll, CallingConvention = Std)] [return: MarshalAs(UnmanagedType.I1)] public static extern bool KQ_Close();
        [DllImport(Dll, CallingConvention = Std)] [return: MarshalAs(UnmanagedType.I1)] public static extern bool CloseCom();
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_GetDeviceName(int number, byte[] buffer);
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_GetDeviceNum(int ignored);
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_GetType();
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_CheckAbility(int ability);
        [DllImport(Dll, CallingConvention = Std, CharSet = CharSet.Ansi)] public static extern int KQ_LoadForm(string path, string option);
        [DllImport(Dll, CallingConvention = Std, CharSet = CharSet.Ansi)] [return: MarshalAs(UnmanagedType.I1)] public static extern bool KQ_AddFormLine(string line);
        [DllImport(Dll, CallingConvention = Std)] public static extern void KQ_Clear();
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_Read();
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_ReadNoWait();
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_IsReading();
        [DllImport(Dll, CallingConvention = Std)] public static extern void KQ_StopRead();
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_GetResult(byte[] buffer, int type);
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_GetBarcodeString(int a, int b);
        [DllImport(Dll, CallingConvention = Std)] public static extern void KQ_StartMotor();
        [DllImport(Dll, CallingConvention = Std)] public static extern void KQ_StopMotor();
        [DllImport(Dll, CallingConvention = Std)] [return: MarshalAs(UnmanagedType.I1)] public static extern bool KQ_PassSheet();
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_GetLastError();
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_GetErrMsg(int code, byte[] buffer);
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_GetErrMsgEn(int code, byte[] buffer);
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_SysCmd(int command, byte[] data);
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_GetSerial(byte[] buffer);
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_ReadTotal();
        [DllImport(Dll, CallingConvention = Std)] public static extern void KQ_GetPara(int ignored);
        [DllImport(Dll, CallingConvention = Std)] public static extern void KQ_SetPara(int ignored);
        [DllImport(Dll, CallingConvention = Std)] public static extern int KQ_SaveConfig();
        // OmrS writes its reply over the command: pass a writable, zero-terminated byte array.
        [DllImport(Dll, CallingConvention = Std)] public static extern int OmrS(byte[] command);
        [DllImport(Dll, CallingConvention = Std)] public static extern int OmrG(byte[] buffer);
        [DllImport(Dll, CallingConvention = Std)] public static extern int OmrVer(byte[] buffer);

        // ---- the extension API of quil_ext.h ----
        // A static string: IntPtr, read with Marshal.PtrToStringAnsi; never freed.
        [DllImport(Dll, CallingConvention = Std)] public static extern IntPtr quil_version();
        [DllImport(Dll, CallingConvention = Std)] public static extern int quil_version_number();
        [DllImport(Dll, CallingConvention = Std)] public static extern int quil_sheet_info(ref QuilSheet sheet);
        [DllImport(Dll, CallingConvention = Std)] public static extern int quil_field_report(int number, ref QuilField field);
        [DllImport(Dll, CallingConvention = Std)] public static extern int quil_raster(byte[] cells, int size, out int rows, out int columns);
        [DllImport(Dll, CallingConvention = Std)] public static extern int quil_result(int type, byte[] buffer, int size);
        [DllImport(Dll, CallingConvention = Std)] public static extern int quil_load_report_get(ref QuilLoadReport report);
        [DllImport(Dll, CallingConvention = Std)] public static extern int quil_error_message(int code, int lang, byte[] buffer, int size);
        [DllImport(Dll, CallingConvention = Std, CharSet = CharSet.Ansi)] public static extern int quil_check_form(string path);
        [DllImport(Dll, CallingConvention = Std)] public static extern int quil_check_finding(int index, ref QuilFinding finding);
        [DllImport(Dll, CallingConvention = Std)] public static extern int quil_read_raster(byte[] cells, int rows, int columns);
        [DllImport(Dll, CallingConvention = Std, CharSet = CharSet.Ansi)] public static extern int quil_use_forms(string path);
    }
}
