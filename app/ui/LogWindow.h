#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTimer;

// A window with the text of the runs' log file, following it as runs add
// lines. Not modal: the main window goes on answering while it is open.
class CLogWindow : public QWidget {
    Q_OBJECT
public:
    explicit CLogWindow(QWidget* parent = nullptr);

    // The log file shown; the text is read again from its start.
    void SetPath(const QString& path);
    QString Path() const { return m_path; }
    // Reads what the file gained since the last look (the timer does this while shown).
    void Refresh();
    QString Text() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_pathLabel = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QTimer* m_timer = nullptr;
    QString m_path;
    qint64 m_read = 0; // bytes of the file shown so far
};
