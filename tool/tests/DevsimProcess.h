#pragma once
// Runs tevra-devsim on loopback for a test: a fleet on its own 127.x range,
// a password made up for the run, a discovery port chosen by the simulator.

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

class DevsimProcess {
public:
    // "127.A.B." unique to this process, so concurrent runs of the suite
    // (other build folders) never share device addresses.
    static QString privatePrefix(int salt)
    {
        const qint64 pid = QCoreApplication::applicationPid();
        return QStringLiteral("127.%1.%2.").arg(60 + (pid + salt) % 180).arg((pid / 180) % 250);
    }

    ~DevsimProcess() { stop(); }

    // Starts the fleet and waits for its ready line; false on failure.
    bool start(int count, const QString& firstIp, const QStringList& extra = {})
    {
        m_password = QString::number(QRandomGenerator::global()->generate64(), 36);
        QStringList args = {"--count", QString::number(count), "--first-ip", firstIp,
                            "--discovery-port", "0", "--password", m_password,
                            "--run-seconds", "600", "--quiet"};
        args += extra;
        m_proc.setProgram(QStringLiteral(TEVRA_DEVSIM_PATH));
        m_proc.setArguments(args);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start();
        if (!m_proc.waitForStarted(5000))
            return false;
        QByteArray out;
        while (!out.contains('\n') && m_proc.waitForReadyRead(10000))
            out += m_proc.readAllStandardOutput();
        const auto m = QRegularExpression("discovery port (\\d+)").match(QString::fromLatin1(out));
        m_port = m.hasMatch() ? m.captured(1).toInt() : 0;
        return m_port > 0;
    }
    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }
    static bool makePackage(const QString& path, const QString& version, int bytes)
    {
        return QProcess::execute(QStringLiteral(TEVRA_DEVSIM_PATH),
                                 {"--make-package", path, "--package-version", version,
                                  "--package-size", QString::number(bytes)}) == 0;
    }
    int discoveryPort() const { return m_port; }
    const QString& password() const { return m_password; }

private:
    QProcess m_proc;
    QString m_password;
    int m_port = 0;
};
