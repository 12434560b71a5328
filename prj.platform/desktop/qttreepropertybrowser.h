// The tree-shaped property browser of the option panel, over a QTreeWidget:
// one row per property, its name in the first column and its value editor in
// the second.
#pragma once

#include <QWidget>

class QTreeWidget;

class QtTreePropertyBrowser : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool rootIsDecorated READ rootIsDecorated WRITE setRootIsDecorated)
  Q_PROPERTY(bool alternatingRowColors READ alternatingRowColors WRITE setAlternatingRowColors)
  Q_PROPERTY(bool headerVisible READ isHeaderVisible WRITE setHeaderVisible)

 public:
  explicit QtTreePropertyBrowser(QWidget* parent = nullptr);
  ~QtTreePropertyBrowser() override;

  bool rootIsDecorated() const;
  void setRootIsDecorated(bool show);
  bool alternatingRowColors() const;
  void setAlternatingRowColors(bool enable);
  bool isHeaderVisible() const;
  void setHeaderVisible(bool visible);

  // The tree that shows the properties.
  QTreeWidget* treeWidget() const { return tree; }

 private:
  QTreeWidget* tree;
};
