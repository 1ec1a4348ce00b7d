#include "app/ui/UserMessages.h"

#include <QMessageBox>

namespace {
MessageHandler& Handler()
{
    static MessageHandler handler;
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
