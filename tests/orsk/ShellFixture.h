#pragma once
// The shell with its splash against a small lab on a hand-driven clock. The management window is
// a spy that records what the shell asks of it; message boxes are answered and recorded here.
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VirtualMachineItem.h"
#include "lab/Lab.h"
#include "orsk/Application.h"
#include "orsk/HVManagementF.h"
#include "dialogs/common/MessageDlg.h"
#include "orsk/OrskMainF.h"
#include "orsk/SplashF.h"
#include "platform/Clock.h"
#include "platform/LocalRegistry.h"
#include "wmi/Directory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// What the shell asked of the management window, in order, kept beyond the window's end.
struct ManagementLog {
    QStringList calls;
    bool failSaveServers = false;
    THyperVServerItem *currentServer = nullptr;
    int setCServerCalls = 0;
    QString machine;       // element name given to SetCMachine
    QString console;       // element name given to ConnectRDP
    bool fullScreen = false;
};

class SpyManagement : public ThvMGMMainF {
public:
    explicit SpyManagement(std::shared_ptr<ManagementLog> log) : ThvMGMMainF(nullptr, false), m_log(std::move(log)) {}
    ~SpyManagement() override { m_log->calls << QStringLiteral("free management"); }
    void SaveServers() override
    {
        m_log->calls << QStringLiteral("SaveServers");
        if (m_log->failSaveServers)
            throw std::runtime_error("disk full");
    }
    void SaveSettings() override { m_log->calls << QStringLiteral("SaveSettings"); }
    void FlushSettings() override { m_log->calls << QStringLiteral("FlushSettings"); }
    void SetCServer(THyperVServerItem *AServer) override
    {
        ThvMGMMainF::SetCServer(AServer);
        m_log->currentServer = AServer;
        ++m_log->setCServerCalls;
    }
    void SetCMachine(TVirtualMachineItem *AMachine) override
    {
        ThvMGMMainF::SetCMachine(AMachine);
        m_log->machine = AMachine ? AMachine->ElementName() : QString();
    }
    void ConnectRDP(TVirtualMachineItem *AMachine, bool FullScreen) override
    {
        m_log->console = AMachine->ElementName();
        m_log->fullScreen = FullScreen;
    }

private:
    std::shared_ptr<ManagementLog> m_log;
};

// The local computer answers the pings; HV1 asks for credentials and has WEB01; DOWN does not answer.
inline const char *kShellLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV1", "generation": "2012R2", "credentials": { "user": "LAB\\admin", "password": "pw" },
    "machines": [ { "name": "5BD13AE5-2708-4FEF-A103-96F0AC586E21", "elementName": "WEB01", "state": "running" } ] },
  { "name": "DOWN", "generation": "2012R2", "faults": { "down": true } } ] })";

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::install(clock);
        registry->setString(QStringLiteral("SOFTWARE\\Quorvel-IT\\Tarnwick"), QStringLiteral("Version"), QStringLiteral("3.1"));
        platform::LocalRegistry::install(registry);
        m_lab = lab::Lab::fromJson(labJson, {clock, QStringLiteral("LABPC")});
        m_lab->install();
        SetMessageAnswerer([this](const TMessageRequest &r) {
            messages << r.text;
            if (onMessage)
                onMessage(r);
            return r.defaultButton != QMessageBox::NoButton ? r.defaultButton : QMessageBox::Ok;
        });
        THVManagementForm::ControlPortNumber = 0;
    }
    void TearDown() override
    {
        delete shell.data();
        for (const QPointer<QWidget> &form : ApplicationForms())
            delete form.data();
        delete SplashForm.data();
        SetApplicationMainForm(nullptr);
        SetMessageAnswerer(nullptr);
        m_lab->uninstall(*wmi::Directory::global());
        m_lab.reset();
        platform::LocalRegistry::install(nullptr);
        platform::Clock::install(nullptr);
    }

    // The program block's steps: the splash with its timer, then the shell as the main form.
    void createShell(const QStringList &switches = {})
    {
        SplashForm = new TSplashForm();
        AddApplicationForm(SplashForm);
        SplashForm->show();
        SplashForm->Timer1->start();
        THVManagementForm::TManagementFactory spy = [this] { return new SpyManagement(log); };
        shell = new THVManagementForm(QStringList{QStringLiteral("/opt/orsk/orsk")} + switches,
                                      realManagement ? THVManagementForm::TManagementFactory() : spy);
        SetApplicationMainForm(shell);
    }
    // The first show, which processes the switches.
    void startShell(const QStringList &switches = {})
    {
        createShell(switches);
        shell->show();
    }
    THyperV_Manager &engine() { return *hvMGMMainF->HyperV_Manager1; }
    THyperVServerItem *registerHost(const QString &name, const QString &user = {}, const QString &password = {})
    {
        THyperVServerItem *host = engine().HyperVServerCollection()->Add();
        host->SetServerNameOrIP(name);
        host->SetDescription(name);
        host->SetUserName(user);
        host->SetPassword(password);
        return host;
    }
    QStringList splashLines() const
    {
        return SplashForm ? SplashForm->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList{};
    }
    // Serves events until done() holds; the deadline only keeps a broken case from hanging.
    template <class Pred>
    bool serveUntil(Pred done)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > 10000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(1);
        }
        return true;
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<platform::MemoryRegistry> registry = std::make_shared<platform::MemoryRegistry>();
    std::shared_ptr<ManagementLog> log = std::make_shared<ManagementLog>();
    QPointer<THVManagementForm> shell;
    QStringList messages;
    std::function<void(const TMessageRequest &)> onMessage;
    // Set before SetUp: the lab's hosts, and the real management window instead of the spy.
    QByteArray labJson = kShellLab;
    bool realManagement = false;
    lab::Lab &labHosts() { return *m_lab; }

private:
    std::unique_ptr<lab::Lab> m_lab;
};
