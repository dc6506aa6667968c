/*
 * Asks the user through Qt message boxes, file dialogs and other dialogs, or passes the question
 * to an installed Responder that answers instead. The functions that ask check `installed` before
 * they open anything, so callers run the same way in both cases. ScriptedResponder records what it
 * was asked and takes its replies from queues in order, with a fixed reply once a queue is empty.
 * ShowMessage also notes error texts before it branches, so ErrorMessageShownSince can report them
 * whoever answered.
 */
#include "platform/ui/seam.h"

#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QScreen>
#include <QMessageBox>
#include <QApplication>
#include <QCoreApplication>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/ui/native_window.h"

namespace {
// Not owned: the responder must outlive its installation. Null means real dialogs.
Responder* installed = nullptr;

// Builds Qt's filter list, its groups joined by ";;". The description "Video (*.avi)" with the
// pattern "*.avi" becomes "Video (*.avi *.AVI)".
QString filterString(const FileDialogRequest& r)
{
    // Descriptions may carry their own "(*.AVI)"; the one group shown is
    // the pattern, in both letter cases, since file names here are
    // case-sensitive.
    QStringList parts;
    for (const auto& [description, pattern] : r.filters) {
        QString text = QString::fromStdString(description).trimmed();
        // The test is > 0 so that a description consisting only of a bracketed part is kept rather
        // than cut to nothing.
        if (text.endsWith(')') && text.lastIndexOf('(') > 0)
            text = text.left(text.lastIndexOf('(')).trimmed();
        QString patterns = QString::fromStdString(pattern);
        // A pattern without lowercase letters, such as "*.*", equals its uppercase form and is
        // listed once.
        if (patterns.toUpper() != patterns)
            patterns += " " + patterns.toUpper();
        parts << text + " (" + patterns + ")";
    }
    return parts.join(";;");
}
} // namespace

void InstallResponder(Responder* responder) { installed = responder; }
Responder* InstalledResponder() { return installed; }

namespace {

void setUpBox(QMessageBox& box, const std::string& text, const std::string& caption, uint32_t style)
{
    box.setWindowTitle(QString::fromStdString(caption));
    // Texts use carriage returns as line breaks.
    QString body = QString::fromStdString(text);
    // Pairs go first: replacing lone carriage returns first would turn each "\r\n" into two line
    // breaks.
    body.replace("\r\n", "\n").replace('\r', '\n');
    box.setText(body);
    // The icon and the button set are each a number within four bits of `style`, so each is masked
    // out and compared whole.
    switch (style & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    switch (style & 0x0F) {
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton((style & MB_DEFBUTTON2) ? QMessageBox::No : QMessageBox::Yes);
        break;
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        if (style & MB_DEFBUTTON2)
            box.setDefaultButton(QMessageBox::Cancel);
        break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
}

int answerOf(int button)
{
    switch (button) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default: return IDOK;
    }
}

} // namespace

namespace {
// Guards both the text and the count. The count lets a caller tell the same error shown twice from
// one shown once.
std::mutex errorShownLock;
std::string errorShown;
uint64_t errorsShown = 0;
} // namespace

// The caller keeps `mark` between calls. With a mark of 2 and a count of 4, the fourth text is
// returned, the third is passed over, and the mark becomes 4. If nothing was added, the result is
// empty.
std::string ErrorMessageShownSince(uint64_t* mark)
{
    std::lock_guard<std::mutex> hold(errorShownLock);
    const bool fresh = errorsShown != *mark;
    *mark = errorsShown;
    return fresh ? errorShown : std::string();
}

int ShowMessage(HWND owner, const std::string& text, const std::string& caption, uint32_t style)
{
    // The lock is released before the question is asked: a modal box runs an event loop for as
    // long as it is open, and ErrorMessageShownSince would block on it meanwhile.
    if (style & MB_ICONERROR) {
        std::lock_guard<std::mutex> hold(errorShownLock);
        errorShown = text;
        errorsShown += 1;
    }
    if (installed)
        return installed->answerMessage({owner, text, caption, style});
    QMessageBox box(owner ? ToWidget(owner) : nullptr);
    setUpBox(box, text, caption, style);
    return answerOf(box.exec());
}

void ShowMessageNotModal(HWND owner, const std::string& text, const std::string& caption, uint32_t style,
                         std::function<void(int answer)> answered)
{
    // The owner may have gone since the caller looked it up.
    QWidget* parent = owner && QApplication::allWidgets().contains(ToWidget(owner)) ? ToWidget(owner) : nullptr;
    // Here `answered` runs before this function returns; with a real box it runs later, from the
    // event loop. Callers must cope with both.
    if (installed) {
        const int answer = installed->answerMessage({parent ? owner : nullptr, text, caption, style});
        if (answered)
            answered(answer);
        return;
    }
    auto* box = new QMessageBox(parent);
    setUpBox(*box, text, caption, style);
    // Nobody holds the box after this function returns, so it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Once: a box taken down with its owner, never finished, answers
    // IDCANCEL, so nobody waits for it for ever.
    auto once = std::make_shared<std::function<void(int)>>(std::move(answered));
    // Both signals share one function, which is emptied before it is called. Pressing Yes sends
    // IDYES through `finished`; the later `destroyed` finds nothing left to call. An empty
    // `answered` is passed over the same way.
    const auto answer = [once](int value) {
        if (auto call = std::exchange(*once, nullptr))
            call(value);
    };
    QObject::connect(box, &QMessageBox::finished, [answer](int result) { answer(answerOf(result)); });
    QObject::connect(box, &QObject::destroyed, [answer] { answer(IDCANCEL); });
    box->show();
}

// `chosen` is emptied first, so a cancelled dialog leaves no earlier names in it. True means at
// least one name was chosen.
bool ShowFileDialog(const FileDialogRequest& request, std::vector<std::string>* chosen)
{
    chosen->clear();
    if (installed)
        return installed->answerFileDialog(request, chosen);
    QFileDialog dialog(request.owner ? ToWidget(request.owner) : nullptr);
    SetUpFileDialog(dialog, request);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (const QString& f : dialog.selectedFiles())
        chosen->push_back(f.toStdString());
    return !chosen->empty();
}

void SetUpFileDialog(QFileDialog& dialog, const FileDialogRequest& request)
{
    dialog.setWindowTitle(QString::fromStdString(request.title));
    // Qt's own dialog is needed for the column setup below, which looks up its "treeView" child; a
    // native dialog would not be arranged by it.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilter(filterString(request));
    if (request.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // `multiple` wins over `mayBeNew`. AnyFile accepts a name that does not exist yet, the
        // other two modes do not.
        dialog.setFileMode(request.multiple   ? QFileDialog::ExistingFiles
                           : request.mayBeNew ? QFileDialog::AnyFile
                                              : QFileDialog::ExistingFile);
    }
    // A name to be written later (the capture file) is chosen, not opened.
    if (request.mayBeNew && !request.save)
        dialog.setLabelText(QFileDialog::Accept, "&Choose");
    // The list with its columns (name, size, type, date), and room for all
    // of them beside the places: wide enough for long names and the whole
    // date, within the screen the dialog opens on.
    dialog.setViewMode(QFileDialog::Detail);
    if (auto* list = dialog.findChild<QTreeView*>("treeView")) {
        QHeaderView* header = list->header();
        // The other columns take the width of their contents and the name column gets the rest.
        // Stretching of the last section is turned off so that it does not compete for that space.
        for (int i = 1; i < header->count(); ++i)
            header->setSectionResizeMode(i, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        header->setStretchLastSection(false);
    }
    const QFontMetrics fm = dialog.fontMetrics();
    // Width and height are limited separately. With 8-pixel characters and 18-pixel lines this
    // asks for 1200 by 540; an available area of 1280 by 720 allows 1152 by 648, giving 1152 by
    // 540.
    QSize want(fm.averageCharWidth() * 150, fm.lineSpacing() * 30);
    if (const QScreen* screen = dialog.screen())
        want = want.boundedTo(screen->availableGeometry().size() * 9 / 10);
    dialog.resize(want);
    if (!request.initialPath.empty()) {
        QFileInfo info(QString::fromStdString(request.initialPath));
        // A path that does not exist counts as a file: its folder is opened and its name filled
        // in.
        if (info.isDir()) {
            dialog.setDirectory(info.absoluteFilePath());
        } else {
            dialog.setDirectory(info.absolutePath());
            dialog.selectFile(info.fileName());
        }
    }
}

int ExecDialog(QDialog& dialog)
{
    if (installed)
        return installed->answerDialog(dialog);
    return dialog.exec();
}

// With no queued answer, a yes/no question gets IDYES and any other gets IDOK, OK/Cancel included.
int ScriptedResponder::answerMessage(const MessageRecord& message)
{
    messages.push_back(message);
    if (!messageAnswers.empty()) {
        int a = messageAnswers.front();
        messageAnswers.pop_front();
        return a;
    }
    return (message.style & 0x0F) == MB_YESNO ? IDYES : IDOK;
}

bool ScriptedResponder::answerFileDialog(const FileDialogRequest& request, std::vector<std::string>* chosen)
{
    fileRequests.push_back(request);
    // No queued answer acts as a cancel, and so does a queued empty list.
    if (fileAnswers.empty())
        return false;
    *chosen = fileAnswers.front();
    fileAnswers.pop_front();
    return !chosen->empty();
}

int ScriptedResponder::answerDialog(QDialog& dialog)
{
    dialogTitles.push_back(dialog.windowTitle().toStdString());
    if (dialogScripts.empty())
        return QDialog::Rejected;
    // The script leaves the queue before it runs, so if it opens another dialog, that one takes
    // the next script.
    auto script = std::move(dialogScripts.front());
    dialogScripts.pop_front();
    return script(dialog);
}

std::vector<std::string> ScriptedResponder::texts() const
{
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(m.text);
    return out;
}

std::vector<std::string> ScriptedResponder::captions() const
{
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(m.caption);
    return out;
}

// Only the records go; queued answers and scripts stay for later questions.
void ScriptedResponder::clear()
{
    messages.clear();
    fileRequests.clear();
    dialogTitles.clear();
}
