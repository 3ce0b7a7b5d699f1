/* Loads the library as an application does and runs the reader search once: the program that
 * port_console_strace.sh traces. Prints the handle KQ_Installed returned. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    int (*installed)(int) = (int (*)(int))dlsym(library, "KQ_Installed");
    if (installed == NULL) return 1;
    printf("KQ_Installed: %d\n", installed(0));
    dlclose(library);
    return 0;
}
