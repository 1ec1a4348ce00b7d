#pragma once

#include <QString>

// The setting that names the folder every run writes its files into; empty
// (the default): "lumeron-results" beside the frames of each sequence.
extern const char* const kResultsFolderKey;

QString ConfiguredResultsFolder();
void SetConfiguredResultsFolder(const QString& folder);
// The results folder for the frames at `framePath` under the setting; empty without a frame.
QString ResultsFolderFor(const QString& framePath);
