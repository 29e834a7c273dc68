#pragma once
// A modal dialog built from a dialog template: every control placed by its id, kind and
// rectangle in dialog units, converted to pixels from the dialog font's base units as
// the system does. OK, Cancel and Help behave as in every dialog of the program.
#include <QDialog>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <map>

#include "app/resource_ids.h"
#include "platform/ui_services.h"

class QComboBox;
class QLineEdit;
class QListWidget;

enum class DLG_KIND {
  Static,       // left-aligned text
  StaticRight,  // right-aligned text
  Edit,         // single line, auto horizontal scroll
  ComboList,    // drop-down list, not sorted
  ComboListSorted,
  CheckBox,     // auto check box
  Button,
  DefButton,
  ListBox,  // not sorted, notifies
  ListBoxSorted,
};

struct DLG_CONTROL {
  int id;
  DLG_KIND kind;
  const char* text;
  int x, y, cx, cy;
};

struct DLG_TEMPLATE {
  uint32_t resource;
  const char* caption;
  int cx, cy;
};


class CResourceDialog : public QDialog {
  Q_OBJECT

 public:
  CResourceDialog(const DLG_TEMPLATE& dialog, std::initializer_list<DLG_CONTROL> controls,
                  platform::IUserInterface& ui, QWidget* parent);

  uint32_t Resource() const { return resource_; }
  // The control with this id, or null (IDC_STATIC texts are not addressable).
  QWidget* Control(int id) const;
  QLineEdit* Edit(int id) const;
  QComboBox* Combo(int id) const;
  QListWidget* List(int id) const;
  // Runs the dialog modally; platform::kIdOk only when it ended through OK.
  int DoModal();

  // 8-point "MS Sans Serif" of the templates; the system's substitute where it is missing.
  static QFont DialogFont();
  // Horizontal and vertical base units of a font: average width of A-Z a-z, and the height.
  static QSize BaseUnits(const QFont& font);
  // Dialog units to pixels, edge by edge, rounded as MulDiv rounds.
  static QRect MapDialogRect(const QRect& units, const QSize& base);

 protected:
  // The data exchange: save true reads the controls into the fields.
  virtual void UpdateData(bool save) { (void)save; }
  virtual void OnOK() { EndDialog(platform::kIdOk); }
  virtual void OnHelp();
  void EndDialog(int result) { done(result); }
  // Adds a string to a combo box or list box, in order when the control is sorted; the index.
  int AddString(int id, const QString& text);
  // Selects the first combo item whose text begins with text (case-insensitive); -1 when none.
  static int SelectString(QComboBox* combo, const QString& text);
  static QString ComboText(QComboBox* combo);
  // A new file system sets the label field's length limit and cuts the label to what that
  // file system takes; true when the label changed.
  bool FitLabelToFileSystem(uint32_t fileSystem, int labelControl, QString* label, int* labelLimit);

  platform::IUserInterface& ui_;

 private:
  uint32_t resource_;
  std::map<int, QWidget*> controls_;
  std::map<int, bool> sorted_;
};
