#pragma once

#include <functional>

#include <QString>

class QWidget;

// Every message box of the program goes through here, so that widget tests can
// take the messages instead of blocking on a modal box.
enum class MessageKind { Information, Warning };

using MessageHandler = std::function<void(MessageKind kind, const QString& title, const QString& text)>;

void ShowUserMessage(QWidget* parent, MessageKind kind, const QString& title, const QString& text);
// An empty handler restores the message boxes.
void SetUserMessageHandler(MessageHandler handler);
