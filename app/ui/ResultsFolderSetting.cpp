/*
 * Keeps the results folder in the application's settings and resolves the folder for a frame path
 * from it.
 */
#include "app/ui/ResultsFolderSetting.h"

#include <QDir>
#include <QSettings>

#include "app/ResultsFolder.h"

const char* const kResultsFolderKey = "Settings/ResultsFolder";

QString ConfiguredResultsFolder()
{
    // Cleaned on reading too, so a value not stored through the setter gets the same form.
    return QDir::fromNativeSeparators(QSettings().value(kResultsFolderKey).toString().trimmed());
}

void SetConfiguredResultsFolder(const QString& folder)
{
    QSettings().setValue(kResultsFolderKey, QDir::fromNativeSeparators(folder.trimmed()));
}

QString ResultsFolderFor(const QString& framePath)
{
    return QString::fromStdString(ResultsFolderFor(framePath.toStdString(), ConfiguredResultsFolder().toStdString()));
}
