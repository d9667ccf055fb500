# A day planner: events with start times and durations are booked into
# rooms; overlapping bookings in the same room are refused, the day's
# agenda is listed in time order per room, and free slots of at least half
# an hour between 09:00 and 18:00 are found.


class Event:
    def __init__(self, title, room, start, finish):
        self.title = title
        self.room = room
        self.start = start
        self.finish = finish


class Scheduler:
    def __init__(self):
        self.events = []

    def to_minutes(self, hhmm):
        if len(hhmm) != 5 or hhmm[2] != ":":
            raise Exception("bad time " + hhmm)
        h = int(hhmm[:2])
        m = int(hhmm[3:])
        if h > 23 or m > 59:
            raise Exception("bad time " + hhmm)
        return h * 60 + m

    def clock(self, minutes):
        return "%02d:%02d" % (minutes // 60, minutes % 60)

    def book(self, title, room, at, length):
        s = self.to_minutes(at)
        e = s + length
        for ev in self.events:
            if ev.room == room and s < ev.finish and ev.start < e:
                raise Exception("clashes with " + ev.title + " (" + self.clock(ev.start) + "-"
                                + self.clock(ev.finish) + ")")
        self.events.append(Event(title, room, s, e))

    def in_room(self, room):
        return sorted((ev for ev in self.events if ev.room == room), key=lambda ev: ev.start)

    def agenda(self, room):
        evs = self.in_room(room)
        print("room " + room + " (" + str(len(evs)) + " events)")
        for ev in evs:
            print("  " + self.clock(ev.start) + "-" + self.clock(ev.finish) + "  " + ev.title)

    def free_slots(self, room, day_start, day_end, minimum):
        cursor = self.to_minutes(day_start)
        last = self.to_minutes(day_end)
        slots = ""
        for ev in self.in_room(room):
            if ev.start - cursor >= minimum:
                slots += " " + self.clock(cursor) + "-" + self.clock(ev.start)
            cursor = max(cursor, ev.finish)
        if last - cursor >= minimum:
            slots += " " + self.clock(cursor) + "-" + self.clock(last)
        return slots.strip(" ")

    def busiest(self):
        rooms = []
        minutes = []
        for ev in self.events:
            if ev.room not in rooms:
                rooms.append(ev.room)
                minutes.append(0)
            minutes[rooms.index(ev.room)] += ev.finish - ev.start
        best = 0
        for i in range(1, len(rooms)):
            if minutes[i] > minutes[best]:
                best = i
        return rooms[best] + " with " + str(minutes[best]) + " minutes booked"


plan = Scheduler()
requests = [["Standup", "blue", "09:00", 15], ["Design review", "blue", "10:30", 90],
            ["Lunch talk", "red", "12:00", 60], ["Interview", "blue", "11:30", 45],
            ["1:1 Sam", "red", "09:30", 30], ["Budget", "red", "13:00", 120],
            ["Retro", "blue", "16:00", 60], ["Late call", "red", "17:45", 30],
            ["Planning", "blue", "12:00", 60], ["Bad time", "red", "25:00", 10],
            ["Demo", "red", "15:00", 45], ["Sync", "blue", "09:10", 20]]
for r in requests:
    try:
        plan.book(r[0], r[1], r[2], r[3])
        print("booked  " + r[0])
    except Exception as e:
        print("refused " + r[0] + ": " + str(e))
for room in ["blue", "red"]:
    print("")
    plan.agenda(room)
    print("  free: " + plan.free_slots(room, "09:00", "18:00", 30))
print("")
print("busiest room: " + plan.busiest())
