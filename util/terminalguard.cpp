#include "util/terminalguard.h"

#include "util/terminalprocess.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <spawn.h>
#include <unistd.h>
extern char **environ;
#endif

namespace {

enum State { Unprepared, Prepared, Armed, Fired };

// The only state a handler looks at; one atomic exchange decides the start.
std::atomic<int> g_state{Unprepared};
static_assert(std::atomic<int>::is_always_lock_free, "read and changed from signal handlers");

std::terminate_handler g_previousTerminate = nullptr;

#ifdef Q_OS_WIN

wchar_t *g_program = nullptr;
wchar_t *g_commandLine = nullptr; // CreateProcessW may write into it
wchar_t *g_directory = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

wchar_t *wideCopy(const QString &text)
{
    wchar_t *copy = new wchar_t[text.size() + 1];
    const int length = text.toWCharArray(copy);
    copy[length] = 0;
    return copy;
}

void prepareCommand(const QString &installDir)
{
    const QString program = QDir::toNativeSeparators(installDir + QLatin1Char('/') + terminalExecutableName());
    g_program = wideCopy(program);
    g_commandLine = wideCopy(QLatin1Char('"') + program + QLatin1Char('"'));
    g_directory = wideCopy(QDir::toNativeSeparators(installDir));
}

void startPrepared()
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (CreateProcessW(g_program, g_commandLine, nullptr, nullptr, FALSE, 0, nullptr, g_directory, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *exception)
{
    TerminalGuard::fire();
    return g_previousFilter ? g_previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// abort() ends the process without passing the exception filter.
void onAbort(int sig)
{
    TerminalGuard::fire();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installHandlers()
{
    g_previousFilter = SetUnhandledExceptionFilter(onUnhandledException);
    std::signal(SIGABRT, onAbort);
}

#else

const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
const int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction g_previousActions[kFatalSignalCount];

char *g_argv[2] = {nullptr, nullptr};
char **g_envp = nullptr;
posix_spawnattr_t g_attributes;
posix_spawn_file_actions_t g_fileActions;
// A stack overflow leaves no room on the stack for the handler.
alignas(16) char g_alternateStack[64 * 1024];

void prepareCommand(const QString &installDir)
{
    const QByteArray program = QFile::encodeName(installDir + QLatin1Char('/') + terminalExecutableName());
    g_argv[0] = strdup(program.constData());

    // The environment as it is now: setenv() later may move the live one.
    int count = 0;
    while (environ && environ[count])
        ++count;
    g_envp = new char *[count + 1];
    for (int i = 0; i < count; ++i)
        g_envp[i] = strdup(environ[i]);
    g_envp[count] = nullptr;

    // Inside a handler the signal is blocked, and a blocked mask survives
    // exec: the terminal gets an empty mask and default dispositions.
    posix_spawnattr_init(&g_attributes);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&g_attributes, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : kFatalSignals)
        sigaddset(&defaults, sig);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&g_attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    // Detached like QProcess::startDetached: not in the updater's session.
    flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags(&g_attributes, flags);

    posix_spawn_file_actions_init(&g_fileActions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    posix_spawn_file_actions_addchdir_np(&g_fileActions, QFile::encodeName(installDir).constData());
#endif
}

// posix_spawn: no atfork handlers (which take malloc's locks), nothing
// allocated on the heap.
void startPrepared()
{
    pid_t pid = 0;
    posix_spawn(&pid, g_argv[0], &g_fileActions, &g_attributes, g_argv, g_envp);
}

void onFatalSignal(int sig, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    TerminalGuard::fire();
    for (int i = 0; i < kFatalSignalCount; ++i) {
        if (kFatalSignals[i] == sig)
            sigaction(sig, &g_previousActions[i], nullptr);
    }
    errno = savedErrno;
    // A fault comes again when the instruction is retried, now to the
    // previous disposition; a signal that was sent must be sent again.
    if (info->si_code <= 0)
        raise(sig);
}

void installHandlers()
{
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t stack;
        stack.ss_sp = g_alternateStack;
        stack.ss_size = sizeof g_alternateStack;
        stack.ss_flags = 0;
        sigaltstack(&stack, nullptr);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < kFatalSignalCount; ++i)
        sigaction(kFatalSignals[i], &action, &g_previousActions[i]);
}

#endif

[[noreturn]] void onTerminate()
{
    TerminalGuard::fire();
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

void onExit()
{
    TerminalGuard::fire();
}

} // namespace

void TerminalGuard::prepare(const QString &installDir)
{
    if (g_state.load() != Unprepared)
        return;
    prepareCommand(installDir);
    installHandlers();
    g_previousTerminate = std::set_terminate(onTerminate);
    std::atexit(onExit);
    g_state.store(Prepared);
}

void TerminalGuard::arm()
{
    int expected = Prepared;
    g_state.compare_exchange_strong(expected, Armed);
}

bool TerminalGuard::isArmed()
{
    return g_state.load() >= Armed;
}

bool TerminalGuard::fire()
{
    int expected = Armed;
    if (!g_state.compare_exchange_strong(expected, Fired))
        return false;
    startPrepared();
    return true;
}
