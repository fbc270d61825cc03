#pragma once
// The management window, docked into the shell's "Management" tab. It owns the program's engine.
// So far it holds the engine and what the shell calls of it; the tree, its pages and the settings
// file come next.
#include <QPointer>
#include <QWidget>

#include "ui_OrskMainF.h"

#include <memory>

class THyperV_Manager;
class THyperVServerItem;
class TVirtualMachineItem;

class ThvMGMMainF : public QWidget, public Ui::ThvMGMMainF {
    Q_OBJECT
public:
    explicit ThvMGMMainF(QWidget *parent = nullptr);
    ~ThvMGMMainF() override;

    std::unique_ptr<THyperV_Manager> HyperV_Manager1;

    // What the shell calls: saving at its close, the current host and machine, a machine's console.
    virtual void SaveServers();
    virtual void SaveSettings();
    virtual void FlushSettings();   // writes the settings file through
    virtual void SetCServer(THyperVServerItem *AServer);
    virtual void SetCMachine(TVirtualMachineItem *AMachine);
    virtual void ConnectRDP(TVirtualMachineItem *AMachine, bool FullScreen);
};

extern QPointer<ThvMGMMainF> hvMGMMainF;
