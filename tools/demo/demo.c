/* A first check through the public interface: the library loads and answers. */
#include <stdio.h>

#include "quil/quil.h"

int main(void) {
    char name[32] = {0};
    char msg[40];
    int found;
    KQ_GetDeviceName(KQ_GetDeviceNum(0), name);
    found = KQ_Installed(0);
    KQ_GetErrMsgEn(KQ_GetLastError(), msg);
    printf("library loaded, device %.4s (type %d), %s\n", name + 8, KQ_GetType(),
           found ? "reader connected" : "no reader connected");
    if (found) KQ_Close();
    return 0;
}
