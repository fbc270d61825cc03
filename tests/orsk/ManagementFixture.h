#pragma once
// The shell with the real management window, its settings file in a folder of the test's own and
// no keyring (the passwords go through the cipher).
#include "ShellFixture.h"

#include "orsk/AddSrvF.h"
#include "orsk/storage/SettingsFile.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

class ManagementFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        // Under a Secret Service of its own (VANTRIX_TEST_KEYRING=present) the keyring answers;
        // otherwise there is no session bus and the passwords go through the cipher.
        if (!keyringPresent())
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrix-no-bus");
        realManagement = true;
        ShellFixture::SetUp();
        SetInputAnswerer([this](const QString &caption, const QString &prompt, const QString &) {
            inputs << caption + QStringLiteral(" | ") + prompt;
            return inputAnswer;
        });
    }
    void TearDown() override
    {
        SetInputAnswerer(nullptr);
        ShellFixture::TearDown();
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }

    static bool keyringPresent() { return qEnvironmentVariable("VANTRIX_TEST_KEYRING") == QLatin1String("present"); }
    ThvMGMMainF &window() { return *hvMGMMainF; }
    QString settingsPath() const { return orsk::SettingsFile::defaultFileName(); }
    // What the file holds now, read as another process would.
    QString stored(const QString &path)
    {
        orsk::SettingsFile file(settingsPath());
        return file.pathExists(path) ? file.readString(path) : QStringLiteral("<none>");
    }
    void store(const std::vector<std::pair<QString, QString>> &keys)
    {
        orsk::SettingsFile file(settingsPath());
        file.beginUpdate();
        for (const auto &[k, v] : keys)
            file.writeString(k, v);
        ASSERT_TRUE(file.endUpdate());
    }
    // The close of the program, then a start as the next run.
    void restart()
    {
        shell->close();
        delete shell.data();
        delete SplashForm.data();
        startShell();
    }
    QStringList hostNames()
    {
        QStringList names;
        THyperVServerCollection *hosts = engine().HyperVServerCollection();
        for (int i = 0; i < hosts->Count(); ++i)
            names << hosts->GetItem(i)->ServerNameOrIP();
        return names;
    }
    THyperVServerItem *host(const QString &name) { return engine().HyperVServerCollection()->ItemByName(nullptr, name); }
    // Runs handler on the add dialog once it shows modally; handler leaves it open or closes it.
    void onAddDialog(std::function<void(TAdSrvForm &)> handler)
    {
        QTimer::singleShot(0, [handler] {
            auto *dialog = qobject_cast<TAdSrvForm *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            handler(*dialog);
        });
    }
    static void fill(TAdSrvForm &d, const QString &description, const QString &name, const QString &user, const QString &password)
    {
        d.Edit4->setText(description);
        d.Edit1->setText(name);
        d.Edit2->setText(user);
        d.Edit3->setText(password);
    }

    QStringList inputs;
    QString inputAnswer;

private:
    QTemporaryDir m_config;
    QByteArray m_oldConfig;
};
