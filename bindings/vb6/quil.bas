Attribute VB_Name = "Quil"
' quil for Visual Basic 6 and VBA: the declarations of quil.dll.
'
' Declare uses the standard calling convention, which quil.dll's exports have. Long is 32 bits.
' The C bool results are one byte: declare them As Byte (VB's Boolean is two bytes) and test
' for <> 0. Pass buffers ByVal As String already sized, for example buffer = String$(8195, 0);
' a result text may hold the character 0, so use the returned length with Left$. Texts are in
' the system code page; KQ_GetErrMsg gives GBK.
Option Explicit

Public Const QUIL_RESULT_BUFFER As Long = 8195
Public Const QUIL_MESSAGE_BUFFER As Long = 40
Public Const QUIL_SERIAL_BUFFER As Long = 17
Public Const QUIL_REPLY_BUFFER As Long = 2048

Public Declare Function KQ_Installed Lib "quil.dll" (ByVal ignored As Long) As Long
Public Declare Function KQ_Close Lib "quil.dll" () As Byte
Public Declare Function CloseCom Lib "quil.dll" () As Byte
Public Declare Function KQ_GetDeviceName Lib "quil.dll" (ByVal number As Long, ByVal buffer As String) As Long
Public Declare Function KQ_GetDeviceNum Lib "quil.dll" (ByVal ignored As Long) As Long
Public Declare Function KQ_GetType Lib "quil.dll" () As Long
Public Declare Function KQ_CheckAbility Lib "quil.dll" (ByVal ability As Long) As Long
Public Declare Function KQ_LoadForm Lib "quil.dll" (ByVal path As String, ByVal opt As String) As Long
Public Declare Function KQ_AddFormLine Lib "quil.dll" (ByVal line As String) As Byte
Public Declare Sub KQ_Clear Lib "quil.dll" ()
Public Declare Function KQ_Read Lib "quil.dll" () As Long
Public Declare Function KQ_ReadNoWait Lib "quil.dll" () As Long
Public Declare Function KQ_IsReading Lib "quil.dll" () As Long
Public Declare Sub KQ_StopRead Lib "quil.dll" ()
Public Declare Function KQ_GetResult Lib "quil.dll" (ByVal buffer As String, ByVal resultType As Long) As Long
Public Declare Function KQ_GetBarcodeString Lib "quil.dll" (ByVal a As Long, ByVal b As Long) As Long
Public Declare Sub KQ_StartMotor Lib "quil.dll" ()
Public Declare Sub KQ_StopMotor Lib "quil.dll" ()
Public Declare Function KQ_PassSheet Lib "quil.dll" () As Byte
Public Declare Function KQ_GetLastError Lib "quil.dll" () As Long
Public Declare Function KQ_GetErrMsg Lib "quil.dll" (ByVal code As Long, ByVal buffer As String) As Long
Public Declare Function KQ_GetErrMsgEn Lib "quil.dll" (ByVal code As Long, ByVal buffer As String) As Long
Public Declare Function KQ_SysCmd Lib "quil.dll" (ByVal command As Long, ByRef data As Any) As Long
Public Declare Function KQ_GetSerial Lib "quil.dll" (ByVal buffer As String) As Long
Public Declare Function KQ_ReadTotal Lib "quil.dll" () As Long
Public Declare Sub KQ_GetPara Lib "quil.dll" (ByVal ignored As Long)
Public Declare Sub KQ_SetPara Lib "quil.dll" (ByVal ignored As Long)
Public Declare Function KQ_SaveConfig Lib "quil.dll" () As Long
Public Declare Function OmrS Lib "quil.dll" (ByVal command As String) As Long
Public Declare Function OmrG Lib "quil.dll" (ByVal buffer As String) As Long
Public Declare Function OmrVer Lib "quil.dll" (ByVal buffer As String) As Long

' The extension API (quil_ext.h): sized buffers; results >= 0 or a negative QUIL_E_ code. The
' struct functions take the struct's bytes: a Byte array of its size whose first Long is that size.
Public Declare Function quil_version Lib "quil.dll" () As Long
Public Declare Function quil_version_number Lib "quil.dll" () As Long
Public Declare Function quil_sheet_info Lib "quil.dll" (ByRef sheet As Any) As Long
Public Declare Function quil_field_report Lib "quil.dll" (ByVal number As Long, ByRef field As Any) As Long
Public Declare Function quil_raster Lib "quil.dll" (ByRef cells As Any, ByVal size As Long, ByRef rows As Long, ByRef columns As Long) As Long
Public Declare Function quil_result Lib "quil.dll" (ByVal resultType As Long, ByVal buffer As String, ByVal size As Long) As Long
Public Declare Function quil_load_report_get Lib "quil.dll" (ByRef report As Any) As Long
Public Declare Function quil_error_message Lib "quil.dll" (ByVal code As Long, ByVal lang As Long, ByVal buffer As String, ByVal size As Long) As Long
Public Declare Function quil_check_form Lib "quil.dll" (ByVal path As String) As Long
Public Declare Function quil_check_finding Lib "quil.dll" (ByVal index As Long, ByRef finding As Any) As Long
Public Declare Function quil_read_raster Lib "quil.dll" (ByRef cells As Any, ByVal rows As Long, ByVal columns As Long) As Long
Public Declare Function quil_use_forms Lib "quil.dll" (ByVal path As String) As Long
