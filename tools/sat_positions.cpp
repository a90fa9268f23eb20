// Positions and rises of satellites of a database file, computed by the
// station's orbit model, for comparison with other models.
//
//   korvante-sat-positions <database> <lat> <lon> <alt>
//
// lat/lon in degrees (north and east positive), alt in metres. Requests on
// standard input, one per line, answered on standard output:
//
//   pos <DES> <unix time>  ->  pos <DES> <time> <lat> <lon> <height km> <el> <az> <range km>
//                              (sub-satellite point, east longitude -180..180)
//   aos <DES> <unix time>  ->  aos <DES> <time> <AOS unix time> | aos <DES> <time> none <code>
//
// Everything else is answered with "error <line>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "core/settings.h"
#include "core/timer.h"
#include "sat/predict.h"
#include "station/dx.h"

using namespace korvante;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <database> <lat> <lon> <alt>\n", argv[0]);
        return 2;
    }
    digi_sat_file = argv[1];
    digi_pos.lat = static_cast<int32_t>(std::atof(argv[2]) * HMIN_PER_DEGREE);
    digi_pos.lon = static_cast<int32_t>(std::atof(argv[3]) * HMIN_PER_DEGREE);
    digi_altitude = static_cast<int16_t>(std::atoi(argv[4]));
    if (sat_init() != SAT_INIT_OK) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    predict_state_t& st = predict_state();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string request, des;
        long long t = 0;
        if (!(in >> request >> des >> t)) {
            std::printf("error %s\n", line.c_str());
            continue;
        }
        char name[AMSAT_DES_SIZE + 8];
        std::snprintf(name, sizeof name, "%s", des.c_str());
        int x = get_sat_index(name);
        if (x < 0) {
            std::printf("error %s\n", line.c_str());
            continue;
        }
        if (request == "pos") {
            st.indx = x;
            st.daynum = PreCalc(Time2Daynum(t));
            Calc();
            double lon = -st.ssplong;
            if (lon < -180) lon += 360;
            std::printf("pos %s %lld %.6f %.6f %.3f %.4f %.4f %.3f\n", name, t, st.ssplat, lon,
                        st.ak, st.elevation, st.azimuth, st.rk);
        } else if (request == "aos") {
            set_fake_time(static_cast<std::time_t>(t));
            int64_t aos = 0;
            int result = get_aos(name, &aos, 0);
            if (result == AOS_FOUND)
                std::printf("aos %s %lld %lld\n", name, t, static_cast<long long>(aos));
            else
                std::printf("aos %s %lld none %d\n", name, t, result);
        } else {
            std::printf("error %s\n", line.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
