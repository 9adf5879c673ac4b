/*
 * Entry point: passes argc and argv to RunApplication and returns its result.
 */
#include "app/Startup.h"

int main(int argc, char *argv[])
{
    return RunApplication(argc, argv);
}
