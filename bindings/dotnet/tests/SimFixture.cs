using System;
using System.Collections.Generic;
using System.Linq;
using System.Text.RegularExpressions;
using Kavrix;
using NUnit.Framework;

namespace Kavrix.Tests
{
    /// <summary>
    /// Every test starts on a freshly loaded bench with an empty transfer log, and leaves
    /// the default bench behind. The bench's devices are plugged in file order (sim ids 0,
    /// 1, 2...); the library's slots follow its discovery order, so tests find devices by
    /// product ID.
    /// </summary>
    public abstract class SimFixture
    {
        protected const string Dio = "{\"pid\": \"0x8001\", \"driver\": \"legacy\", \"serial\": \"0x00000000DEADBEEF\", \"speed\": \"high\", \"firmware20\": true}";
        protected const string Dac = "{\"pid\": \"0x4002\", \"driver\": \"legacy3\", \"serial\": \"0x0000000000DA4002\", \"speed\": \"high\", \"firmware20\": true}";
        // 16 channels of bulk A/D; channel 0 counts 0, 1, 2... so that a lost, doubled or
        // reordered sample shows.
        protected const string SequenceAdc = "{\"pid\": \"0x8040\", \"driver\": \"winusb\", \"serial\": \"0x0000000000A0C040\", \"speed\": \"high\", \"firmware20\": true, \"analog_in\": {\"0\": {\"sequence\": true}}}";

        [TearDown]
        public void RestoreDefaultBench()
        {
            Simulator.LoadBench(null);
        }

        /// <summary>Loads a bench of these devices and returns the library's devices in
        /// bench order (sim id i is element i).</summary>
        protected static Device[] LoadBench(params string[] devices)
        {
            Simulator.LoadBench("{\"winusb\": true, \"devices\": [" + string.Join(", ", devices) + "]}");
            var pids = devices.Select(d => Convert.ToUInt32(Regex.Match(d, "\"pid\": \"0x([0-9A-Fa-f]+)\"").Groups[1].Value, 16)).ToArray();
            var found = Device.All();
            Assert.AreEqual(devices.Length, found.Count, "every device of the bench is in the table");
            var bySimId = pids.Select(pid => found.Single(d => d.Pid == pid)).ToArray();
            Simulator.ClearLog();
            return bySimId;
        }

        /// <summary>The log's entries, parsed (values as their text, hex without quotes).</summary>
        protected static List<Dictionary<string, string>> Log()
        {
            return Simulator.Log().Select(Parse).ToList();
        }

        /// <summary>The control transfers of one request code ("0x10"), oldest first.</summary>
        protected static List<Dictionary<string, string>> Controls(string request)
        {
            return Log().Where(e => e["kind"] == "control" && e["request"] == request).ToList();
        }

        // The log's lines are flat JSON objects of strings and numbers.
        static Dictionary<string, string> Parse(string line)
        {
            var entry = new Dictionary<string, string>();
            foreach (Match m in Regex.Matches(line, "\"(\\w+)\":(?:\"([^\"]*)\"|([^,}]*))"))
                entry[m.Groups[1].Value] = m.Groups[2].Success ? m.Groups[2].Value : m.Groups[3].Value;
            return entry;
        }

        /// <summary>A string field of a section of the device's state: "outputs" of "dio".</summary>
        protected static string StateText(int simId, string section, string key)
        {
            var m = Regex.Match(SectionOf(simId, section), "\"" + key + "\":\"([^\"]*)\"");
            Assert.IsTrue(m.Success, key + " in the state's " + section);
            return m.Groups[1].Value;
        }

        /// <summary>A number array of a section of the device's state.</summary>
        protected static long[] StateNumbers(int simId, string section, string key)
        {
            var m = Regex.Match(SectionOf(simId, section), "\"" + key + "\":\\[([^\\]]*)\\]");
            Assert.IsTrue(m.Success, key + " in the state's " + section);
            return m.Groups[1].Value.Split(new[] { ',' }, StringSplitOptions.RemoveEmptyEntries).Select(long.Parse).ToArray();
        }

        /// <summary>A number field of a section of the device's state.</summary>
        protected static string StateValue(int simId, string section, string key)
        {
            var m = Regex.Match(SectionOf(simId, section), "\"" + key + "\":([^,}\\]]*)");
            Assert.IsTrue(m.Success, key + " in the state's " + section);
            return m.Groups[1].Value;
        }

        // The section's object text, nested objects included (the state's strings hold no
        // braces: hex, names and enumerations).
        protected static string SectionOf(int simId, string section)
        {
            string state = Simulator.State(simId);
            string key = "\"" + section + "\":{";
            int start = state.IndexOf(key, StringComparison.Ordinal);
            Assert.GreaterOrEqual(start, 0, "section " + section + " in " + state);
            start += key.Length - 1;
            int depth = 0;
            for (int i = start; i < state.Length; i++)
            {
                if (state[i] == '{')
                    depth++;
                else if (state[i] == '}' && --depth == 0)
                    return state.Substring(start, i - start + 1);
            }
            Assert.Fail("unbalanced state: " + state);
            return null;
        }
    }
}
