/*
 * kavriServeMain.cpp: the entry point of kavri-serve, the HTTP service of the kavri chat bot.
 * The run itself is a unit of the service's library (KavriServeMain).
 */
#include "kavriServe.h"

int main(int argc, char **argv) {
    return KavriServeMain(argc, argv);
}
