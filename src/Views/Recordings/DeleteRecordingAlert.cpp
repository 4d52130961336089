/*
 * Builds an AlertCard that asks before deleting a recording and puts the session name into its
 * message. It presents the card on the given SheetHost. Both buttons get object names so they can
 * be found by name.
 */
#include "Views/Recordings/DeleteRecordingAlert.h"

#include "Views/Components/SheetHost.h"

#include <QPushButton>

void presentDeleteRecordingAlert(SheetHost* host, const Recording& recording, std::function<void()> onDelete)
{
    auto* alert = new AlertCard(QStringLiteral("Delete Recording?"),
                                QStringLiteral("This will permanently delete \"%1\" and its files from disk. This cannot be undone.")
                                    .arg(recording.sessionName));
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"));
    QPushButton* confirm = alert->addButton(QStringLiteral("Delete"), false, true);
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("delete"));
    QObject::connect(cancel, &QPushButton::clicked, host, &SheetHost::dismiss);
    // The callback is moved into the lambda, which then owns it. The host is dismissed before
    // onDelete runs, so the alert is already closing when the deletion starts.
    QObject::connect(confirm, &QPushButton::clicked, host, [host, onDelete = std::move(onDelete)] {
        host->dismiss();
        onDelete();
    });
    host->present(alert);
}
