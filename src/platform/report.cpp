/*
 * Routes every message box through one gate. Outside a NoWaitScope a box is shown and waited for.
 * Inside one, questions get a negative answer that is logged to stderr, and plain OK boxes are
 * queued for a worker thread that shows them one at a time. The install directory, the error
 * routes and the exit steps sit behind one mutex and are copied out before use, so routes and exit
 * steps run with it released.
 */
#include "platform/report.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <condition_variable>
#include <deque>

#include "platform/ui.h"
#include "platform/userhome.h"
#include "util/worker.h"
#include "util/strformat.h"

namespace {

std::mutex g_mu;   // guards the directory, the routes and the exit steps
std::string g_installDir;
ErrorReportRoutes g_routes{};
std::vector<void (*)()> g_exitSteps;

std::string HomeFromEnvironment() {
    return FindHome(HomeEnvFromProcess(), ExecutableDir()).dir;
}

// Nesting count per thread: each NoWaitScope adds one for its lifetime.
thread_local int t_noWait = 0;

struct PostedBox {
    unsigned style;
    std::string title, text;
};

struct BoxQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<PostedBox> boxes;
    // True while the worker shows a box with mu released, so FlushPostedBoxes cannot return
    // between a box leaving the queue and its answer.
    bool showing = false;
    WorkerThread worker;
};

BoxQueue& Boxes() {
    static BoxQueue* q = new BoxQueue;   // lives to the end: a box may be open at exit
    return *q;
}

void ShowPostedBoxes(const std::atomic<bool>& stop) {
    BoxQueue& q = Boxes();
    std::unique_lock l(q.mu);
    while (!stop) {
        if (q.boxes.empty()) {
            // The timed wait lets the worker see stop even when nothing is posted.
            q.cv.wait_for(l, std::chrono::milliseconds(200));
            continue;
        }
        PostedBox b = std::move(q.boxes.front());
        q.boxes.pop_front();
        q.showing = true;
        // Unlocked while the box is open, so posting never waits for the user.
        l.unlock();
        ui().MessageBox(b.style, b.title, b.text);
        l.lock();
        q.showing = false;
        q.cv.notify_all();
    }
}

// The answer a question gets when nobody may be asked.
int NegativeAnswer(unsigned style) {
    switch (style & MB_TYPEMASK) {
    case MB_YESNO: return IDNO;
    case MB_OK: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
    }
}

// Every box goes through here.
int ShowBox(unsigned style, const std::string& title, const std::string& text) {
    if (!InNoWaitScope()) return ui().MessageBox(style, title, text);
    // Example: a Yes/No question inside the scope is printed to stderr and answered IDNO.
    if ((style & MB_TYPEMASK) != MB_OK) {
        std::fprintf(stderr, "%s\n", UiBoxLine(title + " (not asked while receiving)", text).c_str());
        return NegativeAnswer(style);
    }
    PostMessageBox(style, title, text);
    return IDOK;
}

ErrorReportRoutes Routes() {
    std::lock_guard l(g_mu);
    return g_routes;
}

}  // namespace

std::string InstallDir() {
    std::lock_guard l(g_mu);
    // Found lazily on the first call; setting an empty directory makes the next call look again.
    if (g_installDir.empty()) g_installDir = HomeFromEnvironment();
    return g_installDir;
}

void SetInstallDir(const std::string& dir) {
    std::lock_guard l(g_mu);
    g_installDir = dir;
}

void SetErrorReportRoutes(ErrorReportRoutes routes) {
    std::lock_guard l(g_mu);
    g_routes = routes;
}

void ErrorReport(const char* file, int line, const char* fmt, ...) {
    // errno is read before formatting and restored at the end, so the caller sees the value it
    // had.
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    std::string text = VStrFormat(fmt, ap);
    va_end(ap);
    std::string sys = err ? std::strerror(err) : "";
    std::string head = StrFormat("ERROR (%s %d SVN[%d])", file, line, kSvnRevision);
    // With no system error the caption is only the head and the text goes in the box body; with
    // one, the text joins the caption and the body shows the system message.
    std::string caption = sys.empty() ? head : head + ": " + text;
    const ErrorReportRoutes routes = Routes();
    if (routes.remote) {
        // Remote users see the report too, framed so it stands out from target text.
        const std::string stars(52, '*');
        std::string remote = stars + "\r\n\r\n            ERROR on OXEL TELNET SERVER\r\n" + caption + "\r\n";
        if (!sys.empty()) remote += sys + "\r\n";
        remote += stars + "\r\n";
        routes.remote(remote.data(), remote.size());
    }
    // The console route goes first; a box appears only when there is no console route or it
    // declines.
    if (!routes.console || !routes.console(caption, sys))
        ShowBox(MB_OK | MB_ICONERROR | MB_SYSTEMMODAL, caption, sys.empty() ? text : sys);
    errno = err;
}

void ErrorReportCode(int code, const char* text) {
    // A positive code is taken as an errno value; zero or less shows the text alone.
    if (code > 0)
        ShowBox(MB_OK | MB_ICONERROR, std::string("ERROR: ") + text, std::strerror(code));
    else
        ShowBox(MB_OK | MB_ICONERROR, "ERROR", text);
}

int OxelMessageBox(const char* title, const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) buf[0] = 0;
    ShowBox(MB_OK | MB_SYSTEMMODAL, title, buf);
    // Output beyond 2047 characters is dropped and the returned count is clamped the same way: a
    // 3000-character text returns 2047. A format failure shows an empty box and returns 0.
    return n < 0 ? 0 : std::min<int>(n, sizeof buf - 1);
}

int OxelMessageBoxStyle(unsigned style, const char* title, const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    if (std::vsnprintf(buf, sizeof buf, fmt, ap) < 0) buf[0] = 0;
    va_end(ap);
    return ShowBox(style | MB_SYSTEMMODAL, title, buf);
}

NoWaitScope::NoWaitScope() { ++t_noWait; }
NoWaitScope::~NoWaitScope() { --t_noWait; }
bool InNoWaitScope() { return t_noWait > 0; }

void PostMessageBox(unsigned style, const std::string& title, const std::string& text) {
    BoxQueue& q = Boxes();
    std::lock_guard l(q.mu);
    q.boxes.push_back({style, title, text});
    // The worker starts on the first post, under mu, so it is started only once.
    if (!q.worker.Running()) q.worker.Start(ShowPostedBoxes);
    q.cv.notify_all();
}

bool FlushPostedBoxes(int ms) {
    BoxQueue& q = Boxes();
    std::unique_lock l(q.mu);
    return q.cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return q.boxes.empty() && !q.showing; });
}

void ProgramExitAddStep(void (*step)()) {
    std::lock_guard l(g_mu);
    g_exitSteps.push_back(step);
}

void ProgramExit(int code) {
    std::vector<void (*)()> steps;
    {
        std::lock_guard l(g_mu);
        steps = g_exitSteps;
    }
    // The explicit flush is needed because _Exit skips atexit handlers, static destructors and
    // stream flushing.
    for (auto step : steps) step();
    std::fflush(nullptr);
    std::_Exit(code);
}

void RequestShutdown(int code) { ui().Quit(code); }
