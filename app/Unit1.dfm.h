// The stored properties of the main form, as the form designer wrote them.
#pragma once

#include "../platform/vcl/Forms.h"

inline constexpr TFormResource TFRMD3D = {
    .Name = "frmD3D",
    .ClassName = "TfrmD3D",
    .Left = 231,
    .Top = 76,
    .Width = 308,
    .Height = 327,
    .Caption = "frmD3D",
    .Color = clBtnFace,
    .Font = {.Charset = DEFAULT_CHARSET,
             .Color = clWindowText,
             .Height = -11,
             .Name = "MS Sans Serif",
             .Style = 0},
    .OldCreateOrder = false,
    .Position = poDesktopCenter,
    .PixelsPerInch = 96,
    .TextHeight = 13,
};
// Events: OnActivate = FormActivate, OnCreate = FormCreate, OnDestroy = FormDestroy,
// OnKeyDown = FormKeyDown; ApplicationEvents1: OnIdle = ApplicationEvents1Idle,
// OnMinimize = ApplicationEvents1Minimize, OnRestore = ApplicationEvents1Restore.
