/*
 * Builds the version texts from date and time strings in the compiler's format.
 */
#include "CVersionText.h"

namespace CVersionText {

// Expanded when this source file is compiled, so an incremental build that skips it keeps the
// older stamp.
QString buildDate() { return QStringLiteral(__DATE__); }
QString buildTime() { return QStringLiteral(__TIME__); }

QString buildText(const QString& date, const QString& time)
{
    return QStringLiteral("build ") + date + QLatin1Char(' ') + time;
}

QString titleSuffix(const QString& date)
{
    static const QString months = QStringLiteral("JanFebMarAprMayJunJulAugSepOctNovDec");
    // Three letters per month: Nov is found at 30, and 30 / 3 + 1 gives 11. An unknown name gives
    // month 0.
    const int pos = months.indexOf(date.left(3));
    const int month = pos >= 0 ? pos / 3 + 1 : 0;
    const int day = date.mid(4, 2).trimmed().toInt();
    const int year = date.mid(7).trimmed().toInt();
    return QString::asprintf("  v%d.%d build %04d%02d%02d", year - 2019, month, year, month, day);
}

}  // namespace CVersionText
