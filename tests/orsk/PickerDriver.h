#pragma once
// Drives the remote path picker a window opens modally: f runs on it once it shows and has loaded.
#include "dialogs/explorer/wmiFBrowserMain.h"

#include <QApplication>
#include <QTimer>

#include <functional>

inline void onPicker(std::function<void(TFrmMain &)> f)
{
    QTimer::singleShot(10, [f] {
        auto *dialog = qobject_cast<TFrmMain *>(QApplication::activeModalWidget());
        if (!dialog || dialog->Busy())
            return onPicker(f);
        f(*dialog);
    });
}
