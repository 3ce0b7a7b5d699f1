// Calls every kind of declaration of Quil.cs against the library and the virtual reader: texts
// in, byte buffers out (with a 0 inside), the one-byte bool, out and ref arguments.
// Usage: QuilTest.exe FORM FIRST THIRD  (the texts of the deck's first and third sheets)
using System;
using System.Runtime.InteropServices;
using System.Text;
using Quil;

static class QuilTest
{
    static int failures = 0;

    static void Check(bool ok, string what)
    {
        Console.WriteLine((ok ? "ok   " : "FAIL ") + what);
        if (!ok) failures++;
    }

    static string Ascii(byte[] buffer, int length)
    {
        return Encoding.ASCII.GetString(buffer, 0, Math.Max(0, length));
    }

    static int Main(string[] args)
    {
        string form = args[0], first = args[1], third = args[2];
        byte[] name = new byte[Native.SerialBuffer];
        Check(Native.KQ_GetDeviceName(2005, name) == 16 && name[16] == 0 && Ascii(name, 12) == "ZORVANTIQUIL", "device name");
        Check(Native.KQ_GetType() == 2005 && Native.KQ_CheckAbility(402) == 1 && Native.KQ_CheckAbility(7) == 0, "type and ability");
        byte[] message = new byte[Native.MessageBuffer];
        Check(Native.KQ_GetErrMsgEn(3, message) == 11 && Ascii(message, 11) == "Double page", "English message");
        Check(Native.KQ_GetErrMsg(8, message) == 15, "Chinese message in GBK");
        Check(Native.KQ_Close() == false, "close before a search is false");

        Check(Native.KQ_Installed(0) != 0, "search finds the virtual reader");
        byte[] serial = new byte[Native.SerialBuffer];
        Check(Ascii(serial, Native.KQ_GetSerial(serial)) == "QS000001", "serial number");
        byte[] firmware = new byte[8];
        Check(Native.KQ_SysCmd(23, firmware) == 1 && Ascii(firmware, 3) == "2.1", "system command 23: firmware");
        Check(Native.KQ_LoadForm(form, "x") == -100, "load form with an option text");
        Native.KQ_Clear();
        Check(Native.KQ_LoadForm(form, "") == 0, "load form again after a clear");
        Check(Native.KQ_AddFormLine("not a form line") == false, "a refused form line is false");
        Native.KQ_StartMotor();
        Check(Native.KQ_Read() == 0, "read the first sheet");
        byte[] result = new byte[Native.ResultBuffer];
        int length = Native.KQ_GetResult(result, 3);
        // Type 3: letter, the status byte 0, then the characters: a 0 inside the buffer.
        Check(length == first.Length + 2 && result[1] == 0 && Ascii(result, length).Substring(2) == first, "result type 3 with its status byte 0");
        Check(Native.KQ_PassSheet() == true, "pass a sheet is true");
        Check(Native.KQ_ReadNoWait() == 0, "read the third sheet");
        length = Native.KQ_GetResult(result, 0);
        Check(Ascii(result, length) == third, "result type 0");

        byte[] command = new byte[64];
        Encoding.ASCII.GetBytes("001").CopyTo(command, 0);
        byte[] reply = new byte[Native.ReplyBuffer];
        Check(Native.OmrS(command) == 1 && Native.OmrG(reply) == 0 && Ascii(reply, 1) == "A" && reply[1] == 0, "command string 001");

        try
        {
            IntPtr version = Native.quil_version();
            Check(version != IntPtr.Zero && Marshal.PtrToStringAnsi(version).Split('.').Length == 3, "extension: version text");
        }
        catch (EntryPointNotFoundException)
        {
            Console.WriteLine("skip extension: the library does not export quil_version yet");
        }
        Check(Native.quil_check_form(form) >= 0, "extension: form check");
        QuilFinding finding = new QuilFinding();
        finding.size = (uint)Marshal.SizeOf(typeof(QuilFinding));
        Check(Native.quil_check_finding(100000, ref finding) < 0, "extension: a finding out of range");
        Console.WriteLine("sizes sheet={0} option={1} field={2} load_report={3} finding={4}",
            Marshal.SizeOf(typeof(QuilSheet)), Marshal.SizeOf(typeof(QuilOption)), Marshal.SizeOf(typeof(QuilField)),
            Marshal.SizeOf(typeof(QuilLoadReport)), Marshal.SizeOf(typeof(QuilFinding)));

        Native.KQ_StopMotor();
        Check(Native.KQ_Close() == true && Native.KQ_GetLastError() == 8, "close is true and leaves code 8");
        Check(Native.CloseCom() == false, "a second close is false");
        return failures == 0 ? 0 : 1;
    }
}
