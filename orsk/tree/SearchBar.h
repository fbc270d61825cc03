#pragma once
// The search bar above the inventory tree: the text to find and the buttons that search for it
// from the top and onward. The bar only asks; the window runs the searches on its tree.
#include <QWidget>

#include "ui_SearchBar.h"

class QKeyEvent;

namespace orsk {

class SearchBar : public QWidget, public Ui::SearchBar {
    Q_OBJECT
public:
    // Hidden, both search buttons disabled.
    explicit SearchBar(QWidget *parent = nullptr);

    // Ctrl+F: shows the bar and puts the input focus into the edit.
    void open();

    // The handlers of the bar's controls.
    void SearchEditChange();
    void SearchEditKeyUp(int key);
    void SearchButtonClick();
    void SearchNextClick();
    void SpeedButton2Click();

Q_SIGNALS:
    // A search from the top; SearchNext is enabled by then.
    void searchRequested(const QString &text);
    // A search onward from the selected node.
    void searchNextRequested(const QString &text);
    // The hidden "Refresh (F5)" button.
    void refreshRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

}
