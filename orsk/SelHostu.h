#pragma once
// The host chooser of the migrations: a list of cluster members, filled by its caller. Each line
// carries its host's serial, so the caller looks the host up again once the dialog has closed.
#include "ui_SelHostu.h"

#include <QDialog>

#include <cstdint>

class TSelHost : public QDialog, public Ui::TSelHost {
    Q_OBJECT
public:
    explicit TSelHost(QWidget *parent = nullptr);

    void AddHost(const QString &ACaption, uint64_t AHostSerial);
    // The serial of the selected line's host; 0 without a selection.
    uint64_t SelectedHostSerial() const;
};
