/* Resources of id 1 in the program's module: the frame window's menu,
 * accelerator table and icon. */
#include "pm.h"
#include "resource.h"

/* The icon file's bytes, built into the program from app/res/brantisel.ico. */
extern "C" const unsigned char abBrantiselIcon[];
extern "C" const size_t abBrantiselIconSize;

/* The menu, depth-first: each bar item followed by the items of its
 * submenu.  "~" marks the mnemonic; the text behind "\t" is the
 * accelerator text shown beside the item.  The program never enables,
 * disables or marks an item. */
static const MENUTEMPLATEITEM aMenuItems[] = {
    {0, MIS_SUBMENU | MIS_TEXT, 0, IDM_FILE, "~File"},
    {1, MIS_TEXT, 0, IDM_EXIT, "E~xit\tF3"},
    {0, MIS_SUBMENU | MIS_TEXT, 0, IDM_EDIT, "~Edit"},
    {1, MIS_TEXT, 0, IDM_CUT, "Cu~t"},
    {1, MIS_TEXT, 0, IDM_COPY, "~Copy"},
    {1, MIS_TEXT, 0, IDM_PASTE, "~Paste"},
    {0, MIS_SUBMENU | MIS_TEXT, 0, IDM_HELP, "~Help"},
    {1, MIS_TEXT, 0, IDM_PRODUCTINFO, "Product information"},
};

static const MENUTEMPLATE mtMain = {
    850, sizeof aMenuItems / sizeof aMenuItems[0], aMenuItems};

/* F3 ends the program.  Cut, Copy and Paste have no accelerators: the
 * editor subclass takes their keys over. */
static const ACCEL aAccel[] = {
    {AF_VIRTUALKEY, VK_F3, IDM_EXIT},
};

static const ACCELTABLE atMain = {850, sizeof aAccel / sizeof aAccel[0], aAccel};

extern "C" const RESOURCEENTRY* PmModuleResources(void)
{
    static const RESOURCEENTRY aResources[] = {
        {RT_MENU, ID_MAINWND, &mtMain, sizeof mtMain},
        {RT_ACCELTABLE, ID_MAINWND, &atMain, sizeof atMain},
        {RT_POINTER, ID_MAINWND, abBrantiselIcon, (ULONG)abBrantiselIconSize},
        {0, 0, NULL, 0},
    };
    return aResources;
}
