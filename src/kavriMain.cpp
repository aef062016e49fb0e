/*
 * kavriMain.cpp: the entry point of the kavri console chat bot. The dialogue itself lives in the
 * engine (KavriDialogue), so that it is built and tested with the rest of it.
 */
#include "kavri.h"

int main(int argc, char **argv) {
    return KavriDialogue(argc, argv);
}
