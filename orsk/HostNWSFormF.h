#pragma once
// The new-switch dialog: the switch's name, its type and, for an external switch, the physical
// adapter it binds to, chosen from a fixed list with the adapter's IP configuration shown below.
// The dialog holds the adapters as values; it calls no host.
#include "engine/hostres/NWAdapters.h"
#include "ui_HostNWSFormF.h"

#include <QDialog>

#include <vector>

class THostNWSForm : public QDialog, public Ui::THostNWSForm {
    Q_OBJECT
public:
    explicit THostNWSForm(QWidget *parent = nullptr);

    // Fills the list: with none, Internal is chosen and External disabled; otherwise the first
    // adapter is chosen and its details shown.
    void SetAdapters(std::vector<TNWAdaptersObject> AAdapters);

    void ExtClick();          // the adapter list is usable exactly while External is chosen
    void AdaptersCloseUp();   // the chosen adapter's details in Memo1
    // The element name of the chosen adapter; empty when none is chosen.
    QString ChosenAdapter() const;

private:
    void Button1Click();      // OK: asks for an adapter when External has none

    std::vector<TNWAdaptersObject> FAdapters;
};
