#pragma once
// The application object of the programs: the main form, the forms it owns (freed at the end of
// the shell's close), and the handler of exceptions that escape an event handler.
#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

class TApplication : public QApplication {
public:
    TApplication(int &argc, char **argv);
    // An exception that escapes a handler is shown with its message and the program goes on.
    bool notify(QObject *receiver, QEvent *event) override;
};

// Shows an escaped exception's message (error icon, OK), as the program's default handler.
void HandleException(const std::exception &error);

QWidget *ApplicationMainForm();
void SetApplicationMainForm(QWidget *form);

// Forms created with the application object as their owner, in creation order.
void AddApplicationForm(QWidget *form);
QList<QPointer<QWidget>> ApplicationForms();
