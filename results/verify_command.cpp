#include "results/verify_command.h"

#include <QTextStream>

#include "results/audit_chain.h"

int VerifyCommand(QSqlDatabase& db, QTextStream& out, QTextStream& err) {
    ChainReport report;
    QString error;
    if (!VerifyChain(db, report, error)) {
        err << "verify: cannot read the store: " << error << '\n';
        err.flush();
        return 1;
    }
    for (const ChainFinding& finding : report.Findings) {
        out << finding.Text << '\n';
    }
    out << report.Links << " records on " << report.Stations << " chain(s), "
        << report.Findings.size() << " edited, deleted or inserted";
    if (report.Superseded > 0) {
        out << "; " << report.Superseded << " superseded by a later record, as recorded";
    }
    if (report.Legacy > 0) {
        out << "; " << report.Legacy << " runs recorded before the chain began, not verifiable";
    }
    out << '\n';
    out.flush();
    return report.Findings.empty() ? 0 : ChainBroken;
}
