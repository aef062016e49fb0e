/*
 * kavriMemMain.cpp: the entry point of kavri-mem, the keeper of kavri's memory file. The
 * commands live in the engine's kavriMem units, so that they are built and tested with it.
 */
#include "kavriMem.h"

int main(int argc, char **argv) {
    KavriHoldStandardDescriptors();
    KavriSetProgramName("kavri-mem");
    return KavriMemMain(argc, argv);
}
