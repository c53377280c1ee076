#pragma once

// The values of a template, listed once: the element each is stored under, the member it lives
// in, its default, and how the template editor shows it. Copying, reading and writing a
// template and laying out its editor all walk these tables, in this order (the stored order).
#include <vlpipeline/Template.h>

#include <span>

namespace vl::pipeline {

struct TemplateField {
  enum class Type {
    Boolean,
    Float,      // stored with one decimal
    Integer,
    Unsigned32, // an int stored as its unsigned 32-bit form
    Multiband,  // a band set stored under the key as a prefix
  };
  const char* property;  // the member's name; also the editor widget's name
  const char* key;       // the element name
  Type type;
  double (*get)(const VLTemplate&);  // none for a band set
  void (*set)(VLTemplate&, double);
  VLMultibandSettings VLTemplate::*bands;  // a band set only
  double defaultValue;
  bool copied;  // a copy takes the value ("Default" is not copied)
  // For the editor: the label (English, translated by the editor), the range a typed value must
  // keep to, and the unit shown after it.
  const char* label;
  double minimum;
  double maximum;
  const char* unit;
};

// Every value of a template in stored order (the name, description and identifier are the
// template's identity and are handled on their own).
std::span<const TemplateField> templateFields();
// The field of a property, or none.
const TemplateField* templateField(std::string_view property);

// The five values of a band, in stored order: the element suffix, the member and the editor's
// column title.
struct BandField {
  const char* property;
  const char* key;
  float VLBandSettings::*member;
  const char* title;
};
std::span<const BandField> bandFields();

}  // namespace vl::pipeline
