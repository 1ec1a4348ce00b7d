#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QWidget;

// Every message box of the program goes through here, so that widget tests can
// take the messages instead of blocking on a modal box.
enum class MessageKind { Information, Warning };

using MessageHandler = std::function<void(MessageKind kind, const QString& title, const QString& text)>;

void ShowUserMessage(QWidget* parent, MessageKind kind, const QString& title, const QString& text);
// An empty handler restores the message boxes.
void SetUserMessageHandler(MessageHandler handler);

// A question with one button per choice; the answer is the index of the button
// chosen, or -1 when the box was closed without one. Tests answer through the handler.
using ChoiceHandler = std::function<int(const QString& title, const QString& text, const QStringList& choices)>;
int AskUser(QWidget* parent, const QString& title, const QString& text, const QStringList& choices);
void SetChoiceHandler(ChoiceHandler handler);

// A file name to save to, from the save dialog (or the handler); empty when cancelled.
using SavePathHandler = std::function<QString(const QString& title, const QString& suggested)>;
QString AskSavePath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter);
void SetSavePathHandler(SavePathHandler handler);
