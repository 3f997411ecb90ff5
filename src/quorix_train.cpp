// quorix_train: learns a classifier from a reference alignment and a phylogeny.
#include "Fatal.h"
#include "TextIO.h"

int main(int argc, char** argv) {
  return quorix::runMain(argc, argv, [](const std::vector<std::string>&) {
    quorix::out().write("quorix_train - train a model for the quorix classifier\n");
    return 0;
  });
}
