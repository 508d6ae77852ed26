/*
 * Packs and unpacks image statistics records with the sox packer. The three derived records write
 * the shared base fields first and then their own. Each unmarshal reads fields in exactly the
 * order its marshal writes them, so changing one side alone breaks the wire format. The
 * trouble-shot record stands alone, without the base fields.
 */
#include "login/image_stats_record.h"

namespace protocol::imdatasv {

void ImageStatsRecord::marshal(sox::Pack& pk) const {
  pk << action << type << name << size << flag << isp << age << protocol;
}

void ImageStatsRecord::unmarshal(const sox::Unpack& up) {
  up >> action >> type >> name >> size >> flag >> isp >> age >> protocol;
}

void ImageStatsSingleRecord::marshal(sox::Pack& pk) const {
  // The base fields must precede result, reserved and errcode, since unmarshal reads them first.
  ImageStatsRecord::marshal(pk);
  pk << result << reserved << errcode;
}

void ImageStatsSingleRecord::unmarshal(const sox::Unpack& up) {
  ImageStatsRecord::unmarshal(up);
  up >> result >> reserved >> errcode;
}

void ImageStatsFailRecord::marshal(sox::Pack& pk) const {
  ImageStatsRecord::marshal(pk);
  pk << errcode1 << errcode2;
}

void ImageStatsFailRecord::unmarshal(const sox::Unpack& up) {
  ImageStatsRecord::unmarshal(up);
  up >> errcode1 >> errcode2;
}

void ImageStatsSuccessRecord::marshal(sox::Pack& pk) const {
  ImageStatsRecord::marshal(pk);
  pk << timeused;
}

void ImageStatsSuccessRecord::unmarshal(const sox::Unpack& up) {
  ImageStatsRecord::unmarshal(up);
  up >> timeused;
}

void ImageTroubleShotRecord::marshal(sox::Pack& pk) const {
  pk << num1 << num2 << num3 << text1 << num4 << num5 << num6 << text2 << text3 << num7 << num8 << text4
     << text5;
}

void ImageTroubleShotRecord::unmarshal(const sox::Unpack& up) {
  up >> num1 >> num2 >> num3 >> text1 >> num4 >> num5 >> num6 >> text2 >> text3 >> num7 >> num8 >> text4 >>
      text5;
}

}  // namespace protocol::imdatasv
