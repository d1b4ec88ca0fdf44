// Stands in for zorode.exe: appends one line per start to "zorode.starts"
// beside its own file, then keeps running (at most two minutes) like the
// real terminal would, until it is killed.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char **)
{
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    char cwd[PATH_MAX] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    if (FILE *f = std::fopen((dir + "/zorode.starts").c_str(), "a")) {
        std::fprintf(f, "%d %d %s\n", static_cast<int>(getpid()), argc - 1, cwd);
        std::fclose(f);
    }
    for (int i = 0; i < 1200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
