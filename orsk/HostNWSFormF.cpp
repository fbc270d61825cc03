/*
 * Lets the user pick a switch type and, for an external one, an adapter. SetAdapters stores the
 * list and fills the combo box in the same order, so the combo index is also the index into
 * FAdapters; the detail text and ChosenAdapter both rely on that.
 */
#include "orsk/HostNWSFormF.h"

#include "dialogs/common/MessageDlg.h"

THostNWSForm::THostNWSForm(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    setWindowFlag(Qt::Tool);
    Memo1->setStyleSheet(QStringLiteral("QPlainTextEdit { background: palette(window); }"));
    // clicked reports user clicks, not setChecked, so code that changes the choice has to call
    // ExtClick itself.
    for (QRadioButton *b : {Ext, Int, Priv})
        connect(b, &QRadioButton::clicked, this, &THostNWSForm::ExtClick);
    connect(Adapters, &QComboBox::currentIndexChanged, this, &THostNWSForm::AdaptersCloseUp);
    connect(Button1, &QPushButton::clicked, this, &THostNWSForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    ExtClick();
}

void THostNWSForm::SetAdapters(std::vector<TNWAdaptersObject> AAdapters)
{
    FAdapters = std::move(AAdapters);
    // Holds back currentIndexChanged until the method ends, so AdaptersCloseUp does not run on a
    // half-filled list; it is called once at the end instead.
    const QSignalBlocker block(Adapters);
    Adapters->clear();
    for (const TNWAdaptersObject &a : FAdapters)
        Adapters->addItem(a.ElementName);
    if (FAdapters.empty()) {
        Int->setChecked(true);
        Ext->setEnabled(false);
    } else {
        Ext->setEnabled(true);
        Adapters->setCurrentIndex(0);
    }
    ExtClick();
    AdaptersCloseUp();
}

void THostNWSForm::ExtClick()
{
    Label17->setEnabled(Ext->isChecked());
    Adapters->setEnabled(Ext->isChecked());
}

void THostNWSForm::AdaptersCloseUp()
{
    Memo1->clear();
    const int i = Adapters->currentIndex();
    // The negative test comes first: -1, meaning no selection, would turn into a huge size_t.
    if (i < 0 || size_t(i) >= FAdapters.size())
        return;
    const TNWAdaptersObject &a = FAdapters[size_t(i)];
    Memo1->setPlainText(QStringList{QStringLiteral("IP=") + a.IP, QStringLiteral("NetMask=") + a.Mask,
                                    QStringLiteral("Gateway=") + a.GateWay, QStringLiteral("MAC=") + a.MAC}
                            .join(QLatin1Char('\n')));
}

// Ignores the switch type: an adapter name is returned even while Int or Priv is chosen, so
// callers check Ext as well.
QString THostNWSForm::ChosenAdapter() const
{
    const int i = Adapters->currentIndex();
    return i >= 0 && size_t(i) < FAdapters.size() ? FAdapters[size_t(i)].ElementName : QString();
}

void THostNWSForm::Button1Click()
{
    // An external switch needs its adapter; the dialog stays open to choose one.
    if (Ext->isChecked() && ChosenAdapter().isEmpty()) {
        MessageDlg(this, QStringLiteral("Choose the network adapter the external switch connects to."), QMessageBox::Warning);
        return;
    }
    accept();
}
