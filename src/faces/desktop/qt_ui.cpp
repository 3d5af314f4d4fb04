/*
 * Carries out the core's user interface requests on the GUI thread. OnGui runs work at once when
 * already there, and otherwise queues it to the application object. Requests that return a value
 * block the caller until the GUI finishes. Requests that only change the window are queued without
 * waiting. Message box styles and answers are mapped between flag constants and QMessageBox
 * values. Named dialogs come from two registries filled by RegisterDialog and RegisterModalDialog.
 * Beep writes a tone file to the user cache and plays it through an external player when one is
 * found.
 */
#include "faces/desktop/qt_ui.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <cmath>
#include <cstdlib>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include "faces/desktop/mainwindow.h"

namespace {

// Function-local statics, so registrations from other files' static initialisers find the map
// already built.
std::map<std::string, DialogFactory>& Dialogs() {
    static std::map<std::string, DialogFactory> d;
    return d;
}

QMessageBox::StandardButtons ButtonsFor(unsigned style) {
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_ABORTRETRYIGNORE: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

// Only the icon bits of style are looked at; unknown icons give none.
QMessageBox::Icon IconFor(unsigned style) {
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// Buttons without a mapping, such as a window closed with no button, answer IDCANCEL.
int AnswerFor(int button) {
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
    }
}

// A 16-bit mono PCM WAV of a sine tone.
QByteArray ToneWav(int freqHz, int ms) {
    const int rate = 22050;
    // Example: 200 ms gives 4410 samples, 8820 bytes of PCM, and 44 bytes of header before them.
    const int samples = rate * ms / 1000;
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; i++) {
        // Amplitude 12000 stays inside the signed 16-bit range, so no sample overflows.
        auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * freqHz * i / rate));
        pcm.append(static_cast<char>(v & 0xFF));
        pcm.append(static_cast<char>((v >> 8) & 0xFF));
    }
    auto le32 = [](QByteArray& b, uint32_t v) {
        for (int i = 0; i < 4; i++) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [](QByteArray& b, uint16_t v) {
        b.append(static_cast<char>(v & 0xFF));
        b.append(static_cast<char>(v >> 8));
    };
    QByteArray w("RIFF");
    // The RIFF size counts everything after this field: the 36 header bytes still to come plus the
    // data.
    le32(w, 36 + pcm.size());
    w.append("WAVEfmt ");
    le32(w, 16);
    le16(w, 1);
    le16(w, 1);
    le32(w, rate);
    // The fields are byte rate (two bytes a sample), block align 2 and 16 bits per sample, after
    // PCM format 1 and one channel.
    le32(w, rate * 2);
    le16(w, 2);
    le16(w, 16);
    w.append("data");
    le32(w, pcm.size());
    return w + pcm;
}

// Passes the length explicitly, so the conversion reads the whole string, embedded zero bytes
// included.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

std::map<std::string, ModalDialogFn>& ModalDialogs() {
    static std::map<std::string, ModalDialogFn> d;
    return d;
}

bool RegisterModalDialog(const char* name, ModalDialogFn fn) {
    ModalDialogs()[name] = std::move(fn);
    return true;
}

bool RegisterDialog(const char* name, DialogFactory factory) {
    Dialogs()[name] = std::move(factory);
    return true;
}

QtUi::QtUi(MainWindow* window) : window_(window) {}

void QtUi::OnGui(std::function<void()> fn, bool wait) {
    // Running inline on the GUI thread avoids the deadlock a blocking queued call to the thread's
    // own object would cause.
    if (QThread::currentThread() == qApp->thread()) {
        fn();
        return;
    }
    // With wait set the caller sleeps until fn returns, so lambdas that capture locals by
    // reference are only used with wait.
    QMetaObject::invokeMethod(qApp, std::move(fn),
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

int QtUi::MessageBox(unsigned style, const std::string& title, const std::string& text) {
    int answer = IDCANCEL;
    OnGui([&] {
        QMessageBox box(IconFor(style), Q(title), Q(text), ButtonsFor(style), window_);
        if (!(style & MB_MODELESS)) {
            // exec() returns the pressed standard button, which AnswerFor maps back to an ID
            // constant.
            answer = AnswerFor(box.exec());
            return;
        }
        // The caller still waits; only the window stays usable meanwhile.
        box.setWindowModality(Qt::NonModal);
        QEventLoop loop;
        QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
        box.show();
        // This nested loop runs on the GUI thread until the box finishes, so the caller stays
        // blocked on the queued call meanwhile.
        loop.exec();
        answer = AnswerFor(box.standardButton(box.clickedButton()));
    }, true);
    return answer;
}

std::optional<std::string> QtUi::AskText(const std::string& title, const std::string& prompt,
                                         const std::string& initial) {
    std::optional<std::string> result;
    OnGui([&] {
        bool ok = false;
        QString t = QInputDialog::getText(window_, Q(title), Q(prompt), QLineEdit::Normal,
                                          Q(initial), &ok);
        // Cancel leaves result empty, which is how callers tell it from an empty entry.
        if (ok) result = t.toStdString();
    }, true);
    return result;
}

std::optional<std::string> QtUi::ChooseFile(const UiFileRequest& req) {
    std::optional<std::string> result;
    OnGui([&] {
        QString f;
        if (req.folder)
            f = QFileDialog::getExistingDirectory(window_, Q(req.title), Q(req.startDir));
        else if (req.save)
            f = QFileDialog::getSaveFileName(window_, Q(req.title), Q(req.startDir), Q(req.filter),
                                             nullptr, QFileDialog::DontConfirmOverwrite);
        else
            f = QFileDialog::getOpenFileName(window_, Q(req.title), Q(req.startDir), Q(req.filter));
        if (!f.isEmpty()) result = f.toStdString();
    }, true);
    return result;
}

void QtUi::SetTitle(const std::string& title) {
    OnGui([this, title] { window_->setWindowTitle(Q(title)); }, false);
}
void QtUi::StatusRefresh() { OnGui([this] { window_->RefreshStatus(); }, false); }
void QtUi::MenuEnable(int id, bool on) { OnGui([this, id, on] { window_->EnableCommand(id, on); }, false); }
void QtUi::MenuCheck(int id, bool on) { OnGui([this, id, on] { window_->CheckCommand(id, on); }, false); }
void QtUi::TraceText(const std::string& text) { OnGui([this, text] { window_->SetTraceText(Q(text)); }, false); }
void QtUi::TraceCaption(const std::string& c) { OnGui([this, c] { window_->SetTraceCaption(Q(c)); }, false); }
void QtUi::Relayout() { OnGui([this] { window_->Relayout(); }, false); }
void QtUi::SetWindowPos(int x, int y) { OnGui([this, x, y] { window_->move(x, y); }, false); }

int QtUi::VirtualScreenWidth() {
    QScreen* s = QGuiApplication::primaryScreen();
    // Falls back to 1920 when no primary screen exists.
    return s ? s->virtualGeometry().width() : 1920;
}

void QtUi::ConsoleBytes(const char*, size_t) {}
// Called directly, not through OnGui; ConsoleChanged takes calls from any thread.
void QtUi::ConsoleInvalidate() { window_->ConsoleChanged(); }

void QtUi::SetClipboard(const std::string& text) {
    OnGui([text] { QGuiApplication::clipboard()->setText(Q(text)); }, true);
}

std::optional<std::string> QtUi::GetClipboard() {
    std::optional<std::string> r;
    OnGui([&] {
        QString t = QGuiApplication::clipboard()->text();
        // A null text gives no value; an empty clipboard text still gives an empty string.
        if (!t.isNull()) r = t.toStdString();
    }, true);
    return r;
}

bool QtUi::OpenUrl(const std::string& urlOrPath) {
    bool ok = false;
    OnGui([&] {
        // Anything with "://" is taken as a URL; "/home/u/a.log" becomes a file URL.
        QUrl url = urlOrPath.find("://") != std::string::npos ? QUrl(Q(urlOrPath))
                                                              : QUrl::fromLocalFile(Q(urlOrPath));
        ok = QDesktopServices::openUrl(url);
    }, true);
    return ok;
}

bool QtUi::ShowDialog(const std::string& name) {
    auto it = Dialogs().find(name);
    if (it == Dialogs().end()) return false;
    // The factory is copied into the lambda, and true means only that the dialog was found and
    // queued.
    OnGui([this, fn = it->second] { fn(window_); }, false);
    return true;
}

int QtUi::RunDialog(const std::string& name) {
    auto it = ModalDialogs().find(name);
    if (it == ModalDialogs().end()) return -1;
    int accepted = 0;
    // it stays valid while the caller waits here, because the call blocks until the lambda
    // returns.
    OnGui([&] { accepted = it->second(window_) ? 1 : 0; }, true);
    // 1 when the dialog reports acceptance, 0 otherwise, and -1 above for an unknown name.
    return accepted;
}

std::optional<std::string> QtUi::AskQuestion(const UiQuestion& q) {
    std::optional<std::string> result;
    OnGui([&] { result = RunQuestion(window_, q); }, true);
    return result;
}

int QtUi::ShowBitmap(const UiBitmap& bitmap, bool replace) {
    int shown = 0;
    OnGui([&] { shown = ShowBitmapWindow(window_, bitmap, replace); }, true);
    return shown;
}

void QtUi::SetWindowState(UiWindowState state) {
    OnGui([this, state] {
        switch (state) {
        case UiWindowState::Restore: window_->showNormal(); break;
        case UiWindowState::Minimise: window_->showMinimized(); break;
        case UiWindowState::Raise:
            window_->show();
            window_->raise();
            window_->activateWindow();
            break;
        }
    }, false);
}

// A real tone through the sound server's player when one is installed; the
// desktop's bell otherwise.
// The tone is kept in the user's own cache directory, not under a name
// anyone could take first in /tmp, and written whole (temporary + rename)
// so that a player never meets half a file.
void QtUi::Beep(int freqHz, int ms) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    QString cache = xdg && *xdg == '/' ? QString::fromLocal8Bit(xdg) : QDir::homePath() + "/.cache";
    QString dir = cache + "/oxel";
    // One file per frequency and duration, so a repeated tone reuses the file written the first
    // time.
    QString wav = dir + QString("/oxel-beep-%1-%2.wav").arg(freqHz).arg(ms);
    // mkpath must succeed before writing; when it fails, the players below are still tried with
    // the path.
    if (!QFile::exists(wav) && QDir().mkpath(dir)) {
        QSaveFile f(wav);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(ToneWav(freqHz, ms));
            f.commit();
        }
    }
    // Players are tried in this order, and the first one found that starts ends the call without
    // waiting for the sound.
    for (const char* player : {"pw-play", "paplay", "aplay"}) {
        QString exe = QStandardPaths::findExecutable(player);
        if (!exe.isEmpty() && QProcess::startDetached(exe, {wav})) return;
    }
    // The desktop bell is reached only when no player could be started.
    OnGui([] { QApplication::beep(); }, false);
}

void QtUi::Quit(int status) {
    // Queued even from the GUI thread's callers elsewhere, so the exit status reaches the running
    // event loop that main returns from.
    OnGui([status] { QApplication::exit(status); }, false);
}
