#pragma once
// The build stamp shown in the main window.

#include <QString>

namespace CVersionText {
// Compiler's date ("Mar 18 2021") and time ("15:37:11") of this build.
QString buildDate();
QString buildTime();
// "build Mar 18 2021 15:37:11"
QString buildText(const QString& date, const QString& time);
// "  v2.3 build 20210318": major = year - 2019, minor = month number.
QString titleSuffix(const QString& date);
}  // namespace CVersionText
