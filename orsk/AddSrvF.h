#pragma once
// The dialog that registers a host or a cluster: description, name or address, user name and
// password.
#include <QDialog>

#include "ui_AddSrvF.h"

#include <functional>

class TAdSrvForm : public QDialog, public Ui::TAdSrvForm {
    Q_OBJECT
public:
    explicit TAdSrvForm(QWidget *parent = nullptr);

    // Asked on OK with the name typed: empty accepts, a text is shown and the dialog stays open,
    // so that nothing typed is lost.
    std::function<QString(const QString &)> CheckName;

protected:
    // The preset description opens selected, so that typing replaces it.
    void showEvent(QShowEvent *event) override;

private:
    void Button1Click();
};
