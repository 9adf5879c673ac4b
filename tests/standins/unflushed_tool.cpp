// A stand-in for idevicebackup2 that writes as C stdio does: to a pipe its lines stay in the
// stdio buffer until the buffer fills or the program ends; to a terminal each line goes out
// as it is printed. It prints the lines of the file named by ZV_UNFLUSHED_PLAN, where a line
// "@sleep <ms>" waits that long instead, and never flushes by itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main()
{
    const char *plan = std::getenv("ZV_UNFLUSHED_PLAN");
    FILE *in = plan ? std::fopen(plan, "r") : nullptr;
    if (!in)
        return 2;
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, "@sleep ", 7) == 0) {
            ::usleep(useconds_t(std::atoi(line + 7)) * 1000);
            continue;
        }
        std::fputs(line, stdout);
    }
    std::fclose(in);
    return 0;
}
