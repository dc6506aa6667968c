#pragma once
// The one seam through which a test answers and observes what a person
// would: message boxes, file choosers and modal dialogs. The application
// uses the Qt versions; a test installs a Responder that records every text
// and caption and answers from a script.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

class QDialog;
class QFileDialog;

struct MessageRecord {
    HWND owner;
    std::string text;
    std::string caption;
    uint32_t style;
};

class Responder {
public:
    virtual ~Responder() = default;
    virtual int answerMessage(const MessageRecord& message) = 0;
    virtual bool answerFileDialog(const FileDialogRequest& request, std::vector<std::string>* chosen) = 0;
    // Runs the dialog in place of a person and returns its result code.
    virtual int answerDialog(QDialog& dialog) = 0;
};

// nullptr restores the Qt versions.
void InstallResponder(Responder* responder);
Responder* InstalledResponder();

// Runs a modal dialog through the seam: exec() normally, the responder in tests.
int ExecDialog(QDialog& dialog);

// What ShowFileDialog shows for `request` (without a responder): its
// title, filters, mode, button and size, and the folder or file it starts
// from.
void SetUpFileDialog(QFileDialog& dialog, const FileDialogRequest& request);

// A responder that records everything and answers from queues. An empty
// message queue answers IDOK (or IDYES for a question); an empty file queue
// cancels; an empty dialog queue rejects the dialog.
class ScriptedResponder : public Responder {
public:
    std::vector<MessageRecord> messages;
    std::vector<FileDialogRequest> fileRequests;
    std::vector<std::string> dialogTitles;

    std::deque<int> messageAnswers;
    std::deque<std::vector<std::string>> fileAnswers; // empty vector = cancel
    std::deque<std::function<int(QDialog&)>> dialogScripts;

    int answerMessage(const MessageRecord& message) override;
    bool answerFileDialog(const FileDialogRequest& request, std::vector<std::string>* chosen) override;
    int answerDialog(QDialog& dialog) override;

    // "text" / "caption" of every message, for compact assertions.
    std::vector<std::string> texts() const;
    std::vector<std::string> captions() const;
    void clear();
};

// Installs a ScriptedResponder for the lifetime of the object.
class ScopedResponder {
public:
    ScopedResponder() : previous_(InstalledResponder()) { InstallResponder(&responder); }
    ~ScopedResponder() { InstallResponder(previous_); }
    ScriptedResponder responder;
    ScriptedResponder* operator->() { return &responder; }

private:
    Responder* previous_;
};
