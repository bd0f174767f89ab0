/* Window, resource and command ids of Brantisel. */
#pragma once

/* The frame window, and its menu, accelerator table and icon. */
#define ID_MAINWND 1
/* The editor inside the client window. */
#define ID_EDITOR 2

/* Menu: File. */
#define IDM_FILE 10
#define IDM_EXIT 19

/* Menu: Edit. */
#define IDM_EDIT 20
#define IDM_PASTE 21
#define IDM_CUT 22
#define IDM_COPY 23

/* Menu: Help. */
#define IDM_HELP 90
#define IDM_PRODUCTINFO 99
