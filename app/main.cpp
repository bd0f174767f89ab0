/* Brantisel: the message loop, between start-up and shut-down. */
#include "brantisel.h"

int main(int argc, char* argv[], char* envp[])
{
    STARTUP start;
    QMSG qmsg;

    /* The program takes no command line and reads no environment. */
    (void)argc;
    (void)argv;
    (void)envp;

    if (!StartUp(&start))
        return 1;

    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &qmsg);

    ShutDown(&start);
    return 0;
}
