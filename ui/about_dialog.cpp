#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/string_table.h"
#include "ui/toolbar_images.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const std::string_view name = CStringTable::ApplicationName();
  const QString app = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  setWindowTitle(QStringLiteral("About %1").arg(app));
  setObjectName(QStringLiteral("AboutBox"));

  auto* icon = new QLabel(this);
  icon->setPixmap(QPixmap::fromImage(CToolbarImages::Image(7).scaled(32, 30)));
  auto* text = new QLabel(this);
  text->setObjectName(QStringLiteral("AboutText"));
  text->setTextFormat(Qt::PlainText);
  text->setText(QStringLiteral("%1 Version 0.1\nPrepares magneto-optical disks.\n\n"
                               "Licensed under the GNU General Public License,\nversion 2 or later.")
                    .arg(app));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
  setModal(true);
}
