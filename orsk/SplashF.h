#pragma once
// The splash window: shown while the program starts, closed by its timer once the main window is
// up, and shown again as the "About" box.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui_SplashF.h"

class TSplashForm : public QWidget, public Ui::TSplashForm {
    Q_OBJECT
public:
    explicit TSplashForm(QWidget *parent = nullptr);

    QTimer *Timer1;    // 3000 ms; started by the program block
    QString Version;   // the product version from the local registry

    static QString GetExeVersion();   // "major.minor.release.build" of this build

    // The timer's handler: brings the splash to the front and closes it once the main form is up.
    void Timer1Timer();
    // A click on the picture closes the splash while its timer runs.
    void Image1Click();
    // Shows the splash again as the "About" box; Escape or a click elsewhere dismisses it.
    void ShowAbout();
    // Stops the automatic close for good (switch processing): no handler, no timer, not on top.
    void StopAutoClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    QMetaObject::Connection m_timerHandler;
    bool m_shownAsAbout = false;
};

extern QPointer<TSplashForm> SplashForm;
