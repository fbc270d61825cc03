#include "orsk/Application.h"

#include "dialogs/common/MessageDlg.h"

namespace {
QPointer<QWidget> g_mainForm;
QList<QPointer<QWidget>> g_forms;
} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        HandleException(e);
    } catch (...) {
        HandleException(std::runtime_error("Unknown exception"));
    }
    return false;
}

void HandleException(const std::exception &error)
{
    ShowErrorBox(ApplicationMainForm(), QString::fromUtf8(error.what()));
}

QWidget *ApplicationMainForm()
{
    return g_mainForm;
}

void SetApplicationMainForm(QWidget *form)
{
    g_mainForm = form;
}

void AddApplicationForm(QWidget *form)
{
    g_forms.removeAll(nullptr);
    g_forms.append(form);
}

QList<QPointer<QWidget>> ApplicationForms()
{
    g_forms.removeAll(nullptr);
    return g_forms;
}
