/*
 * Hands the command line to run, whose result becomes the exit code.
 */
#include "CTevraCfgHelperApp.h"

int main(int argc, char** argv)
{
    return CTevraCfgHelperApp::run(argc, argv);
}
