/*
 * Puts messages, questions and save-file requests to the user, either in a modal Qt dialog or
 * through a replacement handler. Each of the three kinds has one process-wide handler slot, which
 * its setter overwrites and its asking function tests on every call. A filled slot takes the call
 * and no dialog opens.
 */
#include "app/ui/UserMessages.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {
// The slot is built empty on first use, so a handler can be set even during static initialisation.
MessageHandler& Handler()
{
    static MessageHandler handler;
    return handler;
}
ChoiceHandler& Choices()
{
    static ChoiceHandler handler;
    return handler;
}
SavePathHandler& SavePaths()
{
    static SavePathHandler handler;
    return handler;
}
} // namespace

void ShowUserMessage(QWidget* parent, MessageKind kind, const QString& title, const QString& text)
{
    if (Handler()) {
        Handler()(kind, title, text);
        return;
    }
    if (kind == MessageKind::Warning)
        QMessageBox::warning(parent, title, text);
    else
        QMessageBox::information(parent, title, text);
}

void SetUserMessageHandler(MessageHandler handler)
{
    Handler() = std::move(handler);
}

int AskUser(QWidget* parent, const QString& title, const QString& text, const QStringList& choices)
{
    if (Choices())
        return Choices()(title, text, choices);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < choices.size(); ++i) {
        // The last choice is the way out (Cancel): Escape and the close box take it.
        const auto role = i + 1 == choices.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        buttons.push_back(box.addButton(choices[i], role));
    }
    // With no choices, front() and back() would be undefined; Qt then supplies its own OK button,
    // and the answer is -1.
    if (!buttons.empty()) {
        box.setDefaultButton(buttons.front());
        box.setEscapeButton(buttons.back());
    }
    box.exec();
    // Buttons are matched by pointer because exec() returns an opaque value for custom buttons.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    return -1;
}

void SetChoiceHandler(ChoiceHandler handler)
{
    Choices() = std::move(handler);
}

QString AskSavePath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter)
{
    if (SavePaths())
        return SavePaths()(title, suggested);
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

void SetSavePathHandler(SavePathHandler handler)
{
    SavePaths() = std::move(handler);
}
