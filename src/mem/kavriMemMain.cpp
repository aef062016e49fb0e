/*
 * kavriMemMain.cpp: the entry point of kavri-mem, the keeper of kavri's memory file. The
 * commands live in the engine's kavriMem units, so that they are built and tested with it.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "kavriMem.h"

int main(int argc, char **argv) {
    KavriHoldStandardDescriptors();
    KavriSetProgramName("kavri-mem");
    // No command ends with an uncaught exception: what one lets out is reported here, as a
    // failure (the commands that write catch their own, before their lock is released).
    try {
        return KavriMemMain(argc, argv);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "kavri-mem: %s\n", strerror(ENOMEM));
    } catch (const std::exception &exception) {
        fprintf(stderr, "kavri-mem: %s\n", exception.what());
    }
    return KavriMemFailed;
}
