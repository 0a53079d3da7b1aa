Attribute VB_Name = "Brenvik"
' Declarations of brenvik.dll for Visual Basic 6 and for VBA in 32-bit and
' 64-bit Office.
'
' Put brenvik.dll beside the program or document (or on the PATH): the 32-bit
' DLL for Visual Basic 6 and 32-bit Office, the 64-bit DLL for 64-bit Office.
' Paths and output prefixes are ANSI strings, passed ByVal; a prefix is put
' verbatim in front of the fixed output names ("Line_<i>.bmp",
' "line <i>_ char<j>.bmp", "OutGauss.bmp"), so a prefix that ends in "\"
' names a folder, which must exist. Every function returns a Long.
'
' A program without a console cannot see the messages the library prints;
' after a call that failed, BrenvikLastError() returns the message: what went
' wrong and with which file.
'
' segmentLines, brenvik_last_error and the in-memory API (the brenvik_page_
' functions, robust mode, layouts and overlays among them, and
' brenvik_set_messages) are not declared here: they use the C calling
' convention, which a Declare statement cannot call on 32-bit Windows. segmentLinesVB and BrenvikLastErrorVB do the same work as the
' first two in the convention Visual Basic uses.
Option Explicit

#If VBA7 Then
' Smooths the page with a kernelWidth x kernelHeight Gaussian (both odd) of
' the given sigma and thresholds it to black and white: prefix & "OutGauss.bmp".
' Returns 1 when the file was written, 0 when it was not (see BrenvikLastError).
Public Declare PtrSafe Function GaussianFilterVB Lib "brenvik.dll" (ByVal page As String, ByVal kernelWidth As Long, ByVal kernelHeight As Long, ByVal sigma As Double, ByVal prefix As String) As Long

' The biHeight stored in the bitmap's header (negative for top-down rows);
' 0 when the file is not a bitmap.
Public Declare PtrSafe Function HeightVB Lib "brenvik.dll" (ByVal path As String) As Long

' The biWidth stored in the bitmap's header; 0 when the file is not a bitmap.
Public Declare PtrSafe Function WidthVB Lib "brenvik.dll" (ByVal path As String) As Long

' The number of characters of a line image; 0 when it cannot be read.
Public Declare PtrSafe Function charCountVB Lib "brenvik.dll" (ByVal linePath As String) As Long

' The number of text lines of the page minus 1: the index of the last line
' file. -1 for a page without ink and for a file that cannot be read
' (BrenvikLastError tells them apart).
Public Declare PtrSafe Function linecountVB Lib "brenvik.dll" (ByVal page As String) As Long

' Writes the characters of a line image: prefix & "line <lineIndex>_ char<j>.bmp".
' Returns 1 when every file was written, 0 otherwise.
Public Declare PtrSafe Function segmentCharactersVB Lib "brenvik.dll" (ByVal linePath As String, ByVal lineIndex As Long, ByVal prefix As String) As Long

' Writes every line of the page (prefix & "Line_<i>.bmp") and its characters.
' Returns 1 when every file was written, 0 otherwise.
Public Declare PtrSafe Function segmentImageVB Lib "brenvik.dll" (ByVal page As String, ByVal prefix As String) As Long

' Writes every line of the page: prefix & "Line_<i>.bmp". Returns 1 when
' every file was written, 0 otherwise.
Public Declare PtrSafe Function segmentLinesVB Lib "brenvik.dll" (ByVal page As String, ByVal prefix As String) As Long

' Copies this thread's last failure message into buffer (cut to size - 1
' characters) and returns its full length; 0 when the last call succeeded.
' BrenvikLastError below wraps it.
Public Declare PtrSafe Function BrenvikLastErrorVB Lib "brenvik.dll" (ByVal buffer As String, ByVal size As Long) As Long

' The library's version: major * 10000 + minor * 100 + patch.
Public Declare PtrSafe Function BrenvikVersionVB Lib "brenvik.dll" () As Long
#Else
' Smooths the page with a kernelWidth x kernelHeight Gaussian (both odd) of
' the given sigma and thresholds it to black and white: prefix & "OutGauss.bmp".
' Returns 1 when the file was written, 0 when it was not (see BrenvikLastError).
Public Declare Function GaussianFilterVB Lib "brenvik.dll" (ByVal page As String, ByVal kernelWidth As Long, ByVal kernelHeight As Long, ByVal sigma As Double, ByVal prefix As String) As Long

' The biHeight stored in the bitmap's header (negative for top-down rows);
' 0 when the file is not a bitmap.
Public Declare Function HeightVB Lib "brenvik.dll" (ByVal path As String) As Long

' The biWidth stored in the bitmap's header; 0 when the file is not a bitmap.
Public Declare Function WidthVB Lib "brenvik.dll" (ByVal path As String) As Long

' The number of characters of a line image; 0 when it cannot be read.
Public Declare Function charCountVB Lib "brenvik.dll" (ByVal linePath As String) As Long

' The number of text lines of the page minus 1: the index of the last line
' file. -1 for a page without ink and for a file that cannot be read
' (BrenvikLastError tells them apart).
Public Declare Function linecountVB Lib "brenvik.dll" (ByVal page As String) As Long

' Writes the characters of a line image: prefix & "line <lineIndex>_ char<j>.bmp".
' Returns 1 when every file was written, 0 otherwise.
Public Declare Function segmentCharactersVB Lib "brenvik.dll" (ByVal linePath As String, ByVal lineIndex As Long, ByVal prefix As String) As Long

' Writes every line of the page (prefix & "Line_<i>.bmp") and its characters.
' Returns 1 when every file was written, 0 otherwise.
Public Declare Function segmentImageVB Lib "brenvik.dll" (ByVal page As String, ByVal prefix As String) As Long

' Writes every line of the page: prefix & "Line_<i>.bmp". Returns 1 when
' every file was written, 0 otherwise.
Public Declare Function segmentLinesVB Lib "brenvik.dll" (ByVal page As String, ByVal prefix As String) As Long

' Copies this thread's last failure message into buffer (cut to size - 1
' characters) and returns its full length; 0 when the last call succeeded.
' BrenvikLastError below wraps it.
Public Declare Function BrenvikLastErrorVB Lib "brenvik.dll" (ByVal buffer As String, ByVal size As Long) As Long

' The library's version: major * 10000 + minor * 100 + patch.
Public Declare Function BrenvikVersionVB Lib "brenvik.dll" () As Long
#End If

' This thread's last failure message, "" when the last call succeeded.
Public Function BrenvikLastError() As String
    Dim length As Long, buffer As String
    length = BrenvikLastErrorVB(vbNullString, 0)
    If length = 0 Then Exit Function
    buffer = String$(length + 1, vbNullChar)
    BrenvikLastErrorVB buffer, length + 1
    BrenvikLastError = Left$(buffer, length)
End Function

' Example: segments a page into a folder, checks every call, and reports what
' it found.
Public Sub SegmentPageExample()
    Dim page As String, outDir As String, lastLine As Long, i As Long
    page = "C:\Scans\page1.bmp"
    outDir = "C:\Scans\out\"
    Debug.Print "page: "; WidthVB(page); " x "; HeightVB(page)
    lastLine = linecountVB(page)
    If lastLine < 0 And BrenvikLastError() <> "" Then
        MsgBox "Cannot read the page: " & BrenvikLastError(), vbExclamation
        Exit Sub
    End If
    Debug.Print "lines: "; lastLine + 1
    If segmentImageVB(page, outDir) = 0 Then
        MsgBox "Segmentation failed: " & BrenvikLastError(), vbExclamation
        Exit Sub
    End If
    For i = 0 To lastLine
        Debug.Print "line "; i; ": "; charCountVB(outDir & "Line_" & i & ".bmp"); " characters"
    Next i
    If GaussianFilterVB(page, 5, 5, 1.4, outDir) = 0 Then
        MsgBox "Filter failed: " & BrenvikLastError(), vbExclamation
    End If
End Sub
