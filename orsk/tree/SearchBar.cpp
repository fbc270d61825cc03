/*
 * Turns input in the bar into signals and runs no search itself. Each text change enables or
 * disables both search buttons, and a released Return or Enter takes the same path as a click on
 * SearchButton. Both search handlers read the edit's text at that moment and emit nothing when it
 * is empty.
 */
#include "orsk/tree/SearchBar.h"

#include "orsk/tree/ImageList.h"

#include <QKeyEvent>
#include <QStyle>

namespace orsk {

namespace {
constexpr int SearchImage = 26;
constexpr int CloseImage = 24;
}

SearchBar::SearchBar(QWidget *parent) : QWidget(parent)
{
    // Has to come first: it creates the controls that the lines below use.
    setupUi(this);
    setFixedHeight(31);
    SearchButton->setIcon(imageListIcon(SearchImage));
    SearchNext->setIcon(QIcon::fromTheme(QStringLiteral("go-next"), style()->standardIcon(QStyle::SP_ArrowForward)));
    SpeedButton2->setIcon(imageListIcon(CloseImage));
    // QLineEdit has no signal for a key release, so the bar watches the edit's events.
    SearchEdit->installEventFilter(this);
    connect(SearchEdit, &QLineEdit::textChanged, this, &SearchBar::SearchEditChange);
    connect(SearchButton, &QToolButton::clicked, this, &SearchBar::SearchButtonClick);
    connect(SearchNext, &QToolButton::clicked, this, &SearchBar::SearchNextClick);
    connect(SpeedButton2, &QToolButton::clicked, this, &SearchBar::SpeedButton2Click);
    connect(RefBut, &QToolButton::clicked, this, &SearchBar::refreshRequested);
    setVisible(false);
}

void SearchBar::open()
{
    show();
    SearchEdit->setFocus(Qt::ShortcutFocusReason);
}

void SearchBar::SearchEditChange()
{
    const bool any = !SearchEdit->text().isEmpty();
    SearchButton->setEnabled(any);
    SearchNext->setEnabled(any);
}

void SearchBar::SearchEditKeyUp(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        SearchButtonClick();
}

void SearchBar::SearchButtonClick()
{
    // An empty text matches nothing: walking the tree for it would only connect every host.
    const QString text = SearchEdit->text();
    if (text.isEmpty())
        return;
    SearchNext->setEnabled(true);
    Q_EMIT searchRequested(text);
}

void SearchBar::SearchNextClick()
{
    const QString text = SearchEdit->text();
    if (!text.isEmpty())
        Q_EMIT searchNextRequested(text);
}

void SearchBar::SpeedButton2Click()
{
    // The text stays in the edit, so the next open() shows it again.
    hide();
}

bool SearchBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == SearchEdit && event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Holding Return down can send repeated releases; only the real one may start a search.
        // The event is still passed on below.
        if (!key->isAutoRepeat())
            SearchEditKeyUp(key->key());
    }
    return QWidget::eventFilter(watched, event);
}

}
