// Stands in for zorode.exe: appends one line per start to "zorode.starts"
// beside its own file, then keeps running (at most two minutes) like the
// real terminal would, until it is killed. A "zorode.mode" file beside it
// makes it a terminal that does not run: "exit" (ends at once), "crash" (a
// fatal fault), or "exit-after MS".
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::string ownPath()
{
#ifdef _WIN32
    char self[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    return std::string(self, n);
#else
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
#endif
}

} // namespace

int main(int argc, char **)
{
    std::string dir = ownPath();
    if (dir.empty())
        return 1;
    dir = dir.substr(0, dir.find_last_of("/\\"));
    char cwd[4096] = {};
#ifdef _WIN32
    if (!_getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    const int pid = _getpid();
#else
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    const int pid = static_cast<int>(getpid());
#endif
    if (FILE *f = std::fopen((dir + "/zorode.starts").c_str(), "ab")) {
        std::fprintf(f, "%d %d %s\n", pid, argc - 1, cwd);
        std::fclose(f);
    }
    char mode[64] = {};
    if (FILE *f = std::fopen((dir + "/zorode.mode").c_str(), "rb")) {
        const size_t n = std::fread(mode, 1, sizeof mode - 1, f);
        mode[n] = 0;
        std::fclose(f);
    }
    const std::string how(mode);
    if (how.rfind("exit-after", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(how.c_str() + 10)));
        return 3;
    }
    if (how.rfind("exit", 0) == 0)
        return 3;
    if (how.rfind("crash", 0) == 0) {
        volatile int *volatile nowhere = nullptr;
        *nowhere = 1;
    }
    for (int i = 0; i < 1200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
