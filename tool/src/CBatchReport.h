#pragma once
// What a batch did to each device, for the operator's records: one line per
// device and batch, appended to the report log beside the settings file and
// exportable as CSV from the batch dialogs. Device texts come from the
// network, so every field is quoted as needed and a leading formula sign is
// defused before a spreadsheet sees it.

#include "DeviceRecord.h"

#include <QString>

#include <vector>

class CLangText;

struct BatchReportLine {
    QString time;     // ISO 8601 with offset
    QString kind;     // "upgrade" or "address"
    QString mac;
    QString serial;   // the device UUID
    QString name;
    QString before;   // old address or software version
    QString after;    // new address or version
    QString result;   // done / failed / unknown, in the text language
    QString state;    // the row's state text
    QString reason;   // why it failed; empty when it did not
};

namespace CBatchReport {
QString now();
QString csvHeader();
QString csvLine(const BatchReportLine& line);
// Appends lines to the log at path (created with a header when absent).
bool append(const QString& path, const std::vector<BatchReportLine>& lines);
// Writes header and lines to path, replacing it.
bool exportCsv(const QString& path, const std::vector<BatchReportLine>& lines);
// The version named in a package file's header, else empty.
QString packageVersion(const QString& path);
// The operator's words for a failure reason of the SDK (TEVRASDK_REASON_*).
QString reasonText(const CLangText& lang, int reason, int detail);
}  // namespace CBatchReport
