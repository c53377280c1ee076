#pragma once

#include <vlplatform/Export.h>

#include <QColor>
#include <QFont>
#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QTableView>


namespace vl::ui {

// A table that paints its own selection: selected rows filled with `selectedRowColor` while the
// table has the keyboard in the active window (the inactive selection colour otherwise), with a
// thin gap of background between adjacent selected rows; the cells draw no highlight of their own.
class VL_EXPORT VLRowColorTableView : public QTableView {
  Q_OBJECT
 public:
  explicit VLRowColorTableView(QWidget* parent = nullptr);

  QColor selectedRowColor() const { return selectedRowColor_; }
  void setSelectedRowColor(const QColor& color);

  // The text of a row: white bold Helvetica 12.5 with a soft shadow on the active highlight,
  // black Helvetica 13 otherwise.
  struct TextAttributes {
    QColor color;
    QFont font;
    bool shadow = false;
    QColor shadowColor;
    double shadowBlurRadius = 0;
    QPointF shadowOffset;
  };

  bool useActiveHighlightForRow(int row) const;
  QColor highlightColorForRow(int row) const;
  TextAttributes textAttributesForRow(int row) const;

  // Shown on a right click wherever it lands.
  void setMenu(QMenu* menu) { menu_ = menu; }
  QMenu* menu() const { return menu_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QColor selectedRowColor_;
  QPointer<QMenu> menu_;
};

}  // namespace vl::ui
