Attribute VB_Name = "Brenvik"
' Declarations of brenvik.dll for Visual Basic hosts.
'
' Put brenvik.dll beside the program (or on the PATH). Paths and output
' prefixes are ANSI strings, passed ByVal; a prefix is put verbatim in front
' of the fixed output names ("Line_<i>.bmp", "line <i>_ char<j>.bmp",
' "OutGauss.bmp"), so a prefix that ends in "\" names a folder. Every
' function returns a Long.
'
' segmentLines, the ninth export, is not declared here: it uses the C calling
' convention (the caller removes the arguments), which a Declare statement
' cannot call. segmentLinesVB does the same work in the convention Visual
' Basic uses.
Option Explicit

' Smooths the page with a kernelWidth x kernelHeight Gaussian (both odd) of
' the given sigma and thresholds it to black and white: prefix & "OutGauss.bmp".
' Returns 1.
Public Declare Function GaussianFilterVB Lib "brenvik.dll" (ByVal page As String, ByVal kernelWidth As Long, ByVal kernelHeight As Long, ByVal sigma As Double, ByVal prefix As String) As Long

' The biHeight stored in the bitmap's header (negative for top-down rows).
Public Declare Function HeightVB Lib "brenvik.dll" (ByVal path As String) As Long

' The biWidth stored in the bitmap's header.
Public Declare Function WidthVB Lib "brenvik.dll" (ByVal path As String) As Long

' The number of characters of a line image.
Public Declare Function charCountVB Lib "brenvik.dll" (ByVal linePath As String) As Long

' The number of text lines of the page minus 1: the index of the last line
' file (-1 for a page without ink).
Public Declare Function linecountVB Lib "brenvik.dll" (ByVal page As String) As Long

' Writes the characters of a line image: prefix & "line <lineIndex>_ char<j>.bmp".
' Returns 1.
Public Declare Function segmentCharactersVB Lib "brenvik.dll" (ByVal linePath As String, ByVal lineIndex As Long, ByVal prefix As String) As Long

' Writes every line of the page (prefix & "Line_<i>.bmp") and its characters.
' Returns 1.
Public Declare Function segmentImageVB Lib "brenvik.dll" (ByVal page As String, ByVal prefix As String) As Long

' Writes every line of the page: prefix & "Line_<i>.bmp". Returns 1.
Public Declare Function segmentLinesVB Lib "brenvik.dll" (ByVal page As String, ByVal prefix As String) As Long

' Example: segments a page into a folder and reports what it found.
Public Sub SegmentPageExample()
    Dim page As String, outDir As String, lastLine As Long, i As Long
    page = "C:\Scans\page1.bmp"
    outDir = "C:\Scans\out\"
    Debug.Print "page: "; WidthVB(page); " x "; HeightVB(page)
    lastLine = linecountVB(page)
    Debug.Print "lines: "; lastLine + 1
    segmentImageVB page, outDir
    For i = 0 To lastLine
        Debug.Print "line "; i; ": "; charCountVB(outDir & "Line_" & i & ".bmp"); " characters"
    Next i
    GaussianFilterVB page, 5, 5, 1.4, outDir
End Sub
