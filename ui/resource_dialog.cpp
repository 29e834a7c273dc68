#include "ui/resource_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

#include "app/dialog_rules.h"
#include "app/message_helper.h"

namespace {

// MulDiv(value, numerator, 4 or 8) for the small non-negative values of a template.
int Scale(int value, int base, int divisor) { return (value * base + divisor / 2) / divisor; }

bool IsSorted(DLG_KIND kind) { return kind == DLG_KIND::ComboListSorted || kind == DLG_KIND::ListBoxSorted; }

}  // namespace

QFont CResourceDialog::DialogFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPointSize(8);
  return font;
}

QSize CResourceDialog::BaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return QSize((width / 26 + 1) / 2, metrics.height());
}

QRect CResourceDialog::MapDialogRect(const QRect& units, const QSize& base) {
  const int left = Scale(units.x(), base.width(), 4);
  const int top = Scale(units.y(), base.height(), 8);
  const int right = Scale(units.x() + units.width(), base.width(), 4);
  const int bottom = Scale(units.y() + units.height(), base.height(), 8);
  return QRect(left, top, right - left, bottom - top);
}

CResourceDialog::CResourceDialog(const DLG_TEMPLATE& dialog, std::initializer_list<DLG_CONTROL> controls,
                                 platform::IUserInterface& ui, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(ui),
      resource_(dialog.resource) {
  setObjectName(QStringLiteral("Dialog%1").arg(dialog.resource));
  setWindowTitle(QString::fromLatin1(dialog.caption));
  setModal(true);
  const QFont font = DialogFont();
  setFont(font);
  const QSize base = BaseUnits(font);
  setFixedSize(MapDialogRect(QRect(0, 0, dialog.cx, dialog.cy), base).size());

  for (const DLG_CONTROL& c : controls) {
    const QString text = QString::fromLatin1(c.text ? c.text : "");
    QRect rect = MapDialogRect(QRect(c.x, c.y, c.cx, c.cy), base);
    QWidget* widget = nullptr;
    switch (c.kind) {
      case DLG_KIND::Static:
      case DLG_KIND::StaticRight: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment((c.kind == DLG_KIND::StaticRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        widget = label;
        break;
      }
      case DLG_KIND::Edit:
        widget = new QLineEdit(this);
        break;
      case DLG_KIND::ComboList:
      case DLG_KIND::ComboListSorted: {
        auto* combo = new QComboBox(this);
        combo->setEditable(false);
        // The template's height includes the dropped list; the closed box is one line.
        rect.setHeight(std::max(MapDialogRect(QRect(c.x, c.y, c.cx, 12), base).height(),
                                combo->sizeHint().height()));
        widget = combo;
        break;
      }
      case DLG_KIND::CheckBox:
        widget = new QCheckBox(text, this);
        break;
      case DLG_KIND::Button:
      case DLG_KIND::DefButton: {
        auto* button = new QPushButton(text, this);
        button->setDefault(c.kind == DLG_KIND::DefButton);
        widget = button;
        break;
      }
      case DLG_KIND::ListBox:
      case DLG_KIND::ListBoxSorted: {
        auto* list = new QListWidget(this);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        widget = list;
        break;
      }
    }
    widget->setGeometry(rect);
    if (c.id != IDC_STATIC) {
      widget->setObjectName(QStringLiteral("ctl%1").arg(c.id));
      controls_[c.id] = widget;
      sorted_[c.id] = IsSorted(c.kind);
    }
  }

  if (auto* ok = qobject_cast<QPushButton*>(Control(platform::kIdOk)))
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  if (auto* cancel = qobject_cast<QPushButton*>(Control(platform::kIdCancel)))
    connect(cancel, &QPushButton::clicked, this, [this] { EndDialog(platform::kIdCancel); });
  if (auto* help = qobject_cast<QPushButton*>(Control(IDC_HELP_BUTTON)))
    connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
  // F1 asks for this dialog's topic, as its Help button does; the frame's own F1 is
  // blocked while the dialog is up.
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  f1->setContext(Qt::WindowShortcut);
  connect(f1, &QShortcut::activated, this, [this] { OnHelp(); });
}

QWidget* CResourceDialog::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QLineEdit* CResourceDialog::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }
QComboBox* CResourceDialog::Combo(int id) const { return qobject_cast<QComboBox*>(Control(id)); }
QListWidget* CResourceDialog::List(int id) const { return qobject_cast<QListWidget*>(Control(id)); }

int CResourceDialog::DoModal() { return exec() == platform::kIdOk ? platform::kIdOk : platform::kIdCancel; }

void CResourceDialog::OnHelp() { ui_.ShowHelp(HELP_DIALOG_BASE + resource_); }

int CResourceDialog::AddString(int id, const QString& text) {
  const bool sorted = sorted_.count(id) != 0 && sorted_[id];
  auto place = [&](int count, auto itemText) {
    if (!sorted) return count;
    int i = 0;
    while (i < count && QString::compare(itemText(i), text, Qt::CaseInsensitive) <= 0) ++i;
    return i;
  };
  if (QComboBox* combo = Combo(id)) {
    const int at = place(combo->count(), [combo](int i) { return combo->itemText(i); });
    combo->insertItem(at, text);
    return at;
  }
  if (QListWidget* list = List(id)) {
    const int at = place(list->count(), [list](int i) { return list->item(i)->text(); });
    list->insertItem(at, text);
    return at;
  }
  return -1;
}

int CResourceDialog::SelectString(QComboBox* combo, const QString& text) {
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
      combo->setCurrentIndex(i);
      return i;
    }
  }
  return -1;
}

QString CResourceDialog::ComboText(QComboBox* combo) {
  return combo->currentIndex() < 0 ? QString() : combo->currentText();
}

bool CResourceDialog::FitLabelToFileSystem(uint32_t fileSystem, int labelControl, QString* label, int* labelLimit) {
  const int limit = CMessageHelper::MaxLabelLength(fileSystem);
  if (limit != *labelLimit) {
    Edit(labelControl)->setMaxLength(limit);
    *labelLimit = limit;
  }
  const QString cut = QString::fromStdString(CDialogRules::CutLabel(label->toStdString(), fileSystem));
  if (cut == *label) return false;
  *label = cut;
  return true;
}
